#include "shots/screenshot_hook.h"
#include "ui/shell/gui_startup.h"

// The desktop program with the screenshot hook, for scripts/screenshots.sh: without the hook's
// environment variables it is the program itself.
int main(int argc, char** argv)
{
    return lumivale::run_application(argc, argv, &lumivale::open_for_screenshot);
}
