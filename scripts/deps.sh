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
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
