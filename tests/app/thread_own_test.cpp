#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/thread_own.h"

namespace lumivale {
namespace {

std::mutex seen_mutex;
std::vector<std::string> seen;

// Records, as its thread ends, what it holds then.
struct Probe
{
    std::string text;
    ~Probe()
    {
        std::lock_guard<std::mutex> guard(seen_mutex);
        seen.push_back(text);
    }
};

struct OtherUse;

TEST(ThreadOwn, EachThreadKeepsItsOwnValueIntactUntilItsDestructorRuns)
{
    seen.clear();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] {
            // Long enough to live on the heap: a freed block would show as other text.
            Probe& probe = thread_own<Probe>();
            EXPECT_TRUE(probe.text.empty());
            probe.text = std::string(64, char('a' + i));
            EXPECT_EQ(&thread_own<Probe>(), &probe);
            Probe& other = thread_own<Probe, OtherUse>();
            EXPECT_NE(&other, &probe);
            other.text = "other";
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> expected = {"other", "other", "other", "other"};
    for (int i = 0; i < 4; ++i)
        expected.push_back(std::string(64, char('a' + i)));
    std::lock_guard<std::mutex> guard(seen_mutex);
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace lumivale
