#!/usr/bin/env bash
# Draws the usage guide's two pictures as QR codes of the project's own pages and writes them to
# resources/: dashang.jpg (MORE_TOOLS_URL) and haoyou.jpg (FEEDBACK_URL), both read from
# src/app/app_paths.h so the pictures always point where the menu does.
# Needs the Debian packages qrencode and imagemagick; installs them when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v qrencode >/dev/null || need+=(qrencode)
command -v convert >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The text between the quotes of QStringLiteral("...") on the constant's line.
url_of() {
    local value
    value=$(sed -n "s/.*\\b$1 = QStringLiteral(\"\\([^\"]*\\)\").*/\\1/p" src/app/app_paths.h)
    if [ -z "$value" ]; then
        echo "$1 not found in src/app/app_paths.h" >&2
        exit 1
    fi
    printf '%s' "$value"
}

# A 240 x 240 white square with the code centred, whole pixels per module (a longer address that
# gives a larger code is shrunk to fit); error correction M survives JPEG and scaling.
draw() {
    local url=$1 out=$2
    qrencode -t PNG -l M -s 6 -m 3 -o - "$url" |
        convert - -resize '240x240>' -background white -gravity center -extent 240x240 \
            -strip -quality 92 "$out"
    echo "$out <- $url"
}

draw "$(url_of MORE_TOOLS_URL)" resources/dashang.jpg
draw "$(url_of FEEDBACK_URL)" resources/haoyou.jpg
