#!/usr/bin/env python3
"""The browser fetch against Playwright, and "auto" against "off" on plain pages.

1. 200 script-built pages on loopback (each page's price arrives by fetch() 50 to 200 ms after it
   loaded; each page shows three images): `lumivale-cli run --once` with browser "always" and 4 tabs
   against a Playwright script driving the same browser (one browser, 4 pages at a time, goto,
   waitForSelector, content()). Rounds alternate the two. Reports pages per second (whole process,
   start to end) and the peak memory of each process with every process it started (proportional
   set sizes summed, sampled every 50 ms).
2. 2,000 plain pages (bench_serve) with browser "auto" against "off", alternating.

  browser_pages.py --cli PATH --serve PATH --playwright FOLDER --browser PATH [--pages 200] [--plain 2000] [--rounds 3]
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IMAGE = bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                      '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082')


def page(n):
    delay = 50 + (n * 37) % 151
    images = ''.join('<img src="/img/%d-%d.png" width="120" height="90">' % (n, k) for k in range(3))
    return ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>商品 %d</title></head><body>'
            '<h1>商品 %d</h1>%s<div id="app">加载中</div><script>'
            'setTimeout(() => fetch("/api/%d").then(r => r.json()).then(d => {'
            'document.getElementById("app").innerHTML = \'<span class="price">\' + d.price + \'</span>\'; }), %d);'
            '</script></body></html>') % (n, n, images, n, delay)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # The handler writes the headers and the body apart; with Nagle's algorithm the body then waits
    # for the browser's delayed acknowledgement of the headers (40 ms on Linux) on some responses
    # of a kept-alive connection and not others, which no real server does and which fell on the
    # two sides unequally. Sent at once, every page costs what the browser makes of it.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split('?')[0]
        kind = 'text/html; charset=utf-8'
        if path.startswith('/page/'):
            body = page(int(path[6:])).encode()
        elif path.startswith('/api/'):
            body = json.dumps({'price': '%d.00' % (100 + int(path[5:]))}).encode()
            kind = 'application/json'
        elif path.startswith('/img/'):
            body, kind = IMAGE, 'image/png'
            Handler.images += 1
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)


Handler.images = 0


def tree(pid):
    """The process and every process below it."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kb(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measured(command, env=None, cwd=None):
    """Runs a command to its end; returns (seconds, peak MB of its process tree, output)."""
    out = tempfile.TemporaryFile()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
    peak = 0
    while process.poll() is None:
        peak = max(peak, sum(pss_kb(p) for p in tree(process.pid)))
        time.sleep(0.05)
    seconds = time.monotonic() - start
    out.seek(0)
    text = out.read().decode('utf-8', 'replace')
    if process.returncode != 0:
        sys.exit('%s failed (%d):\n%s' % (command[0], process.returncode, text[-3000:]))
    return seconds, peak / 1024, text


PLAYWRIGHT = r'''
const { chromium } = require('playwright-core');
(async () => {
  const [browserPath, base, count] = [process.argv[2], process.argv[3], Number(process.argv[4])];
  const browser = await chromium.launch({ executablePath: browserPath, headless: true });
  let next = 0, found = 0;
  async function worker() {
    const page = await browser.newPage();
    while (next < count) {
      const n = next++;
      await page.goto(base + '/page/' + n);
      await page.waitForSelector('.price');
      const html = await page.content();
      if (html.includes('>' + (100 + n) + '.00<')) found++;
    }
    await page.close();
  }
  await Promise.all([worker(), worker(), worker(), worker()]);
  await browser.close();
  console.log(JSON.stringify({ found }));
})();
'''


def write_task(path, inputs, output, browser, selector, extra):
    options = {'once': True, 'host_gap': 0, 'retries': 0, 'use_system_proxy': False, 'workers': 4,
               'browser': browser, 'browser_tabs': 4}
    options.update(extra)
    task = {'version': 1, 'inputs': inputs, 'output': output, 'options': options,
            'fields': [{'name': '价格', 'mode': 'css', 'expression': selector, 'id': 'price'}]}
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(task, f, ensure_ascii=False)


def values_found(output, expected):
    found = 0
    for name in os.listdir(output):
        if name.endswith('.pq-latest.json'):
            with open(os.path.join(output, name), encoding='utf-8') as f:
                text = f.read()
            found += any(('"%s"' % value) in text for value in expected)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cli', required=True)
    parser.add_argument('--serve', required=True)
    parser.add_argument('--playwright', required=True)
    parser.add_argument('--browser', required=True)
    parser.add_argument('--pages', type=int, default=200)
    parser.add_argument('--plain', type=int, default=2000)
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--plain-rounds', type=int, default=7)
    args = parser.parse_args()
    args.playwright = os.path.abspath(args.playwright)

    work = tempfile.mkdtemp()
    try:
        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = 'http://127.0.0.1:%d' % server.server_address[1]
        env = dict(os.environ, LOCALAPPDATA=os.path.join(work, 'appdata'), LC_ALL='C.UTF-8')
        for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
            env.pop(name, None)
        script = os.path.join(args.playwright, 'bench_pages.js')
        with open(script, 'w') as f:
            f.write(PLAYWRIGHT)
        inputs = ['%s/page/%d' % (base, n) for n in range(args.pages)]
        expected = ['%d.00' % (100 + n) for n in range(args.pages)]

        print('== Script-built pages: %d on loopback, browser "always", 4 tabs, against Playwright ==' % args.pages)
        ours, theirs = [], []
        for round_no in range(args.rounds):
            output = os.path.join(work, 'out-%d' % round_no)
            task = os.path.join(work, 'task-%d.pq-config.json' % round_no)
            write_task(task, inputs, output, 'always', '.price', {'browser_path': args.browser})
            images_before = Handler.images
            seconds, peak, text = measured([args.cli, 'run', task, '--once'], env=env)
            found = values_found(output, expected)
            if found != args.pages:
                sys.exit('our run found %d of %d prices:\n%s' % (found, args.pages, text[-2000:]))
            ours.append((seconds, peak, Handler.images - images_before))
            images_before = Handler.images
            seconds, peak, text = measured(['node', script, args.browser, base, str(args.pages)], env=env,
                                           cwd=args.playwright)
            found = json.loads(text.strip().splitlines()[-1])['found']
            if found != args.pages:
                sys.exit('Playwright found %d of %d prices' % (found, args.pages))
            theirs.append((seconds, peak, Handler.images - images_before))
        print('%-12s %8s %12s %14s %12s %14s %8s' % ('', 'rounds', 'median s', 'min-max s', 'pages/s', 'peak MB (max)',
                                                   'images'))
        for name, runs in (('lumivale', ours), ('playwright', theirs)):
            s = statistics.median(r[0] for r in runs)
            print('%-12s %8d %12.2f %14s %12.1f %14.0f %8d'
                  % (name, len(runs), s, '%.2f-%.2f' % (min(r[0] for r in runs), max(r[0] for r in runs)),
                     args.pages / s, max(r[1] for r in runs), runs[-1][2]))
        ratio = statistics.median(r[0] for r in theirs) / statistics.median(r[0] for r in ours)
        memory = max(r[1] for r in ours) / max(r[1] for r in theirs)
        print('pages per second: %.2fx Playwright\'s (goal >= 1.5x); peak memory: %.2fx Playwright\'s (goal <= 1x)'
              % (ratio, memory))
        server.shutdown()

        print()
        print('== Plain pages: %d on loopback, browser "auto" against "off" ==' % args.plain)
        # Its own session: the server runs in a child of the program, and both end with the group.
        serve = subprocess.Popen([args.serve, '--pages', str(args.plain), '--seconds', '3600', '--every', '3600'],
                                 stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            port = int(serve.stdout.readline())
            plain = ['http://127.0.0.1:%d/item/%d' % (port, n) for n in range(args.plain)]
            times = {'off': [], 'auto': []}
            for round_no in range(args.plain_rounds):
                for mode in ('off', 'auto'):
                    output = os.path.join(work, 'plain-%s-%d' % (mode, round_no))
                    task = os.path.join(work, 'plain-%s-%d.pq-config.json' % (mode, round_no))
                    write_task(task, plain, output, mode, '#price', {'browser_path': args.browser})
                    before = os.times()
                    seconds, _, text = measured([args.cli, 'run', task, '--once'], env=env)
                    after = os.times()
                    if '浏览器加载' in text:
                        sys.exit('"auto" loaded a plain page in the browser')
                    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
                    times[mode].append((seconds, cpu))
            off = statistics.median(t[0] for t in times['off'])
            auto = statistics.median(t[0] for t in times['auto'])
            for mode, median in (('off', off), ('auto', auto)):
                print('%-5s median %.2f s, %.0f pages/s, CPU %.2f s (median of %d runs)'
                      % (mode + ':', median, args.plain / median, statistics.median(t[1] for t in times[mode]),
                         len(times[mode])))
            print('"auto" takes %.1f %% %s than "off" (goal: within 10 %%); no browser started'
                  % (abs(auto / off - 1) * 100, 'longer' if auto > off else 'less'))
        finally:
            os.killpg(serve.pid, signal.SIGKILL)
            serve.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
