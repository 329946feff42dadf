#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, only when one is missing.
# qttranslations5-l10n holds Qt's own texts in Chinese (standard buttons, file dialogs).
# imagemagick, trayer and x11-utils serve scripts/screenshots.sh (pictures, a system tray, window lookup).
# qt5keychain-dev (with libsecret-1-0, which it loads) keeps remote-notice secrets; python3-aiosmtpd,
# gnome-keyring and dbus give the tests a real SMTP server and a real Secret Service.
# hyperfine and urlwatch (the peer the rounds are compared with) serve scripts/bench.sh.
# chromium is the browser that loads script-built pages in the tests (and the bench).
set -euo pipefail
PACKAGES=(build-essential cmake pkg-config qtbase5-dev libsqlite3-dev libcurl4-openssl-dev libpcre2-dev
          libicu-dev libidn11-dev libgmp-dev zlib1g-dev libbrotli-dev libqwt-qt5-dev libdtl-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb
          xauth fonts-noto-cjk qttranslations5-l10n imagemagick trayer x11-utils qt5keychain-dev libsecret-1-0 python3-aiosmtpd
          gnome-keyring dbus hyperfine urlwatch chromium)
missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
# Another package manager (a fresh machine's own updates) may hold apt's locks for a while: wait
# for it instead of failing. apt-get waits for the dpkg lock by itself with DPkg::Lock::Timeout, but
# not for the package lists' lock that "update" takes, so a refused lock is also retried here.
LOCK_WAIT="${LUMIVALE_APT_LOCK_WAIT:-900}"
apt_waiting() {
    local deadline=$((SECONDS + LOCK_WAIT)) log
    log="$(mktemp)"
    while true; do
        if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@" 2>"$log"; then
            cat "$log" >&2
            rm -f "$log"
            return 0
        fi
        if ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$log" ||
            [ "$SECONDS" -ge "$deadline" ]; then
            cat "$log" >&2
            rm -f "$log"
            return 1
        fi
        echo "Another package manager holds apt's lock; waiting..." >&2
        sleep 5
    done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
