#!/usr/bin/env bash
# Builds the Windows kit: every library the program and its tests link, cross-built with MinGW-w64
# from Debian 12's own source packages (fixed versions), installed into one prefix in a cache folder
# outside the clone. A finished kit is reused; an interrupted one resumes at the first library that
# did not finish, and a library added to the list is built into a finished kit. Each library logs
# to its own file.
#
#   scripts/windows-kit.sh                  build what is missing (about half an hour the first time)
#   scripts/windows-kit.sh LIBRARY...       build only these (in the order given), e.g. qtbase
#   scripts/windows-kit.sh --prefix         print the kit's install prefix and do nothing else
#
# LUMIVALE_WINDOWS_KIT_CACHE   cache folder (default ~/.cache/lumivale/windows-kit); the kit goes to
#                              <cache>/<recipe version>/, so a changed recipe never mixes with an old kit
# LUMIVALE_JOBS                parallel compile jobs (default: the number of cores)
set -euo pipefail
# Command substitutions ($(unpack ...)) stop on a failure too.
shopt -s inherit_errexit

TRIPLET=x86_64-w64-mingw32
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The recipe's name is a hash of this script without its comments and blank lines: any change to a
# version, an option or a build function names a new kit, so the cache never serves a stale one,
# while a reworded comment keeps the kit.
RECIPE="debian12-$(sed -e 's/^[[:space:]]*#.*//' -e '/^[[:space:]]*$/d' "${BASH_SOURCE[0]}" | sha256sum | cut -c1-12)"
CACHE="${LUMIVALE_WINDOWS_KIT_CACHE:-$HOME/.cache/lumivale/windows-kit}"
KIT="$CACHE/$RECIPE"
PREFIX="$KIT/prefix"
JOBS="${LUMIVALE_JOBS:-$(nproc)}"

# The libraries in build order (a later one may use an earlier one), each with the Debian source
# versions to try, newest first: a security update's source may be gone from the archive, and then
# the release version is used (and said so in the log).
LIBRARIES=(sqlite3 pcre2 brotli libidn gmp curl googletest dtl icu qtbase qwt qtkeychain)
declare -A SOURCE_PACKAGE=(
    [sqlite3]=sqlite3 [pcre2]=pcre2 [brotli]=brotli [libidn]=libidn [gmp]=gmp [curl]=curl
    [googletest]=googletest [dtl]=dtl [icu]=icu [qtbase]=qtbase-opensource-src [qwt]=qwt
    [qtkeychain]=qtkeychain)
declare -A SOURCE_VERSIONS=(
    [sqlite3]="3.40.1-2+deb12u2 3.40.1-2"
    [pcre2]="10.42-1+deb12u2 10.42-1"
    [brotli]="1.0.9-2+deb12u1 1.0.9-2"
    [libidn]="1.41-1"
    [gmp]="2:6.2.1+dfsg1-1.1"
    [curl]="7.88.1-10+deb12u15 7.88.1-10+deb12u5"
    [googletest]="1.12.1-0.2"
    [dtl]="1.20-1"
    [icu]="72.1-3+deb12u1 72.1-3"
    [qtbase]="5.15.8+dfsg-11+deb12u3 5.15.8+dfsg-11"
    [qwt]="6.1.4-2"
    [qtkeychain]="0.15.0 (original source from the pool, see build_qtkeychain)")

# Output that depends on the build's time or folder varies from build to build: pin both.
export SOURCE_DATE_EPOCH=1672531200
export LC_ALL=C.UTF-8 TZ=UTC

log() { printf '[windows-kit] %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

# The Debian packages this script uses.
install_tools() {
    "$ROOT/scripts/install-missing.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev m4 make cmake \
        pkg-config python3 tcl xz-utils autoconf automake libtool curl icu-devtools
    # Source packages come from the same archive and suites as the machine's binary packages.
    local list=/etc/apt/sources.list.d/lumivale-deb-src.sources
    if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        log "adding deb-src entries for the machine's archive to $list"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        add_source_entries | $sudo tee "$list" >/dev/null
        $sudo apt-get update -qq
    fi
}

# deb-src twins of the machine's deb822 'deb' entries (and of a classic sources.list's deb lines).
add_source_entries() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        [ "$f" = /etc/apt/sources.list.d/lumivale-deb-src.sources ] && continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && !/deb-src/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    if [ -e /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/# from sources.list\nTypes: deb-src\nURIs: \1\n/p' /etc/apt/sources.list |
            awk '/^URIs:/ { n = split($0, w, " "); printf "URIs: %s\nSuites: %s\nComponents:", w[2], w[3];
                            for (i = 4; i <= n; i++) printf " %s", w[i]; print ""; next } { print }'
    fi
}

# Compiler wrappers: the posix-thread variant of MinGW's GCC under the plain names that autotools
# and Qt's CROSS_COMPILE prefix expect. No ccache: Qt's precompiled headers defeat it, and it would
# preprocess every file twice for nothing.
make_compiler_wrappers() {
    local tools="$KIT/tools" tool
    mkdir -p "$tools"
    for tool in gcc g++; do
        printf '#!/bin/sh\nexec /usr/bin/%s-%s-posix "$@"\n' "$TRIPLET" "$tool" >"$tools/$TRIPLET-$tool"
        chmod +x "$tools/$TRIPLET-$tool"
    done
    ln -sf "$TRIPLET-gcc" "$tools/$TRIPLET-cc"
    export PATH="$tools:$PATH"
}

# Fetches and unpacks the Debian source of a library (with Debian's patches) into $KIT/src and
# prints the unpacked folder. Downloads are kept, so a resumed build does not fetch again.
unpack() {
    local name="$1" package="${SOURCE_PACKAGE[$1]}" downloads="$KIT/downloads/$1" version wanted got=""
    local upstream="${SOURCE_VERSIONS[$1]%% *}"
    upstream="${upstream#*:}"
    upstream="${upstream%-*}"
    mkdir -p "$downloads"
    for version in ${SOURCE_VERSIONS[$name]}; do
        # apt may resolve "package=version" to a newer source of the same release; the release
        # suite names the release version unambiguously. Only the version asked for counts.
        for wanted in "$package=$version" "$package/bookworm"; do
            (cd "$downloads" && apt-get -o APT::Sandbox::User=root source --download-only -qq "$wanted") >&2 || true
            if [ -e "$downloads/${package}_${version#*:}.dsc" ] &&
                [ -n "$(ls "$downloads/${package}_${upstream}".orig.tar.* 2>/dev/null)" ]; then
                got="$version"
                break 2
            fi
        done
        log "$package $version: not in the archive, trying the next version"
    done
    rm -rf "$KIT/src/$name"
    mkdir -p "$KIT/src"
    local orig
    orig=$(ls "$downloads/${package}_${upstream}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
    [ -n "$orig" ] || die "the package archive has no source of $package (tried: ${SOURCE_VERSIONS[$name]}).
Check that apt reaches a Debian 12 archive with deb-src entries: apt-cache showsrc $package"
    [ "$got" = "${SOURCE_VERSIONS[$name]%% *}" ] || log "$package: using ${got:-the original source} (the newer versions are missing)"
    if [ -n "$got" ] && (cd "$downloads" && dpkg-source --no-check -x "${package}_${got#*:}.dsc" "$KIT/src/$name") >&2; then
        :
    else
        # The Debian part (the patches) can be missing while the original source is there.
        log "$package: the Debian patches are missing from the archive, building the original source $(basename "$orig")"
        rm -rf "$KIT/src/$name"
        mkdir -p "$KIT/src/$name"
        tar -xf "$orig" -C "$KIT/src/$name" --strip-components=1
    fi
    # dpkg-source leaves links to the tarballs beside the unpacked folder.
    rm -f "$KIT/src/${package}_"*
    echo "$KIT/src/$name"
}

# A fresh build folder for a library; prints it.
fresh_build() {
    rm -rf "$KIT/build/$1"
    mkdir -p "$KIT/build/$1"
    echo "$KIT/build/$1"
}

# Autotools options every library shares.
autotools_host() {
    echo --host="$TRIPLET" --prefix="$PREFIX" --enable-shared --disable-static
}

cmake_cross() {
    cmake -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DLUMIVALE_WINDOWS_KIT="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_C_COMPILER="$TRIPLET-gcc" -DCMAKE_CXX_COMPILER="$TRIPLET-g++" "$@"
}

# ---------------------------------------------------------------------------------------------
# One function per library: adding a library is a function here plus its line in the tables above.

build_sqlite3() {
    local src build
    src=$(unpack sqlite3)
    build=$(fresh_build sqlite3)
    cd "$build"
    # The amalgamation is generated with tclsh; the DLL is then one compile. Options as Debian's.
    "$src/configure" --disable-tcl >/dev/null
    make sqlite3.c
    local options=(-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
                   -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE
                   -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_MATH_FUNCTIONS
                   -DSQLITE_SECURE_DELETE -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_OMIT_LOOKASIDE=0
                   "-DSQLITE_API=__declspec(dllexport)")
    "$TRIPLET-gcc" -O2 -shared "${options[@]}" sqlite3.c -o libsqlite3-0.dll \
        -Wl,--out-implib,libsqlite3.dll.a
    mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
    cp libsqlite3-0.dll "$PREFIX/bin/"
    cp libsqlite3.dll.a "$PREFIX/lib/"
    cp sqlite3.h sqlite3ext.h "$PREFIX/include/"
    local version
    version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' sqlite3.h)
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SQLite\nDescription: SQL database engine\nVersion: %s\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
        "$PREFIX" "$version" >"$PREFIX/lib/pkgconfig/sqlite3.pc"
}

build_pcre2() {
    local src build
    src=$(unpack pcre2)
    build=$(fresh_build pcre2)
    cd "$build"
    # Only the 16-bit library: patterns run on QString's UTF-16 directly.
    "$src/configure" $(autotools_host) --enable-pcre2-16 --disable-pcre2-8 --disable-pcre2-32 --enable-jit \
        --disable-pcre2grep-jit --disable-pcre2test-libedit
    make -j"$JOBS" libpcre2-16.la
    make install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS install-pkgconfigDATA
}

build_brotli() {
    local src build
    src=$(unpack brotli)
    build=$(fresh_build brotli)
    cd "$build"
    cmake_cross "$src" -DBROTLI_DISABLE_TESTS=ON
    make -j"$JOBS"
    make install
    rm -f "$PREFIX/bin/brotli.exe"
}

build_libidn() {
    local src build
    src=$(unpack libidn)
    build=$(fresh_build libidn)
    cd "$build"
    "$src/configure" $(autotools_host) --disable-nls --disable-doc --disable-java --disable-csharp \
        --disable-valgrind-tests
    # The library and its headers; the idn command-line tool is of no use to us.
    make -j"$JOBS" -C lib/gl
    make -j"$JOBS" -C lib
    make -C lib install
}

build_gmp() {
    local src build
    src=$(unpack gmp)
    build=$(fresh_build gmp)
    cd "$build"
    # Debian's patches change the build files without regenerating them, as its own build does.
    (cd "$src" && autoreconf -fi) >/dev/null
    # Generic x86-64 code, not the build machine's processor: the DLL runs on any 64-bit Windows.
    "$src/configure" $(autotools_host) --enable-cxx --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
        CC_FOR_BUILD=gcc
    make -j"$JOBS"
    make install
}

build_curl() {
    local src build
    src=$(unpack curl)
    build=$(fresh_build curl)
    cd "$build"
    # TLS through Windows' own Schannel (the system's certificate store), gzip/deflate through the
    # MinGW zlib, brotli from the kit; nothing else.
    "$src/configure" $(autotools_host) --with-schannel --without-openssl --without-gnutls \
        --with-zlib=/usr/$TRIPLET --with-brotli="$PREFIX" --without-zstd --without-libidn2 --without-libpsl \
        --without-libssh2 --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-librtmp \
        --without-libgsasl --disable-ldap --disable-ldaps --disable-manual --disable-docs
    make -j"$JOBS" -C lib
    make -C lib install
    make -C include install
    make install-pkgconfigDATA
}

build_googletest() {
    local src build
    src=$(unpack googletest)
    build=$(fresh_build googletest)
    cd "$build"
    cmake_cross "$src" -DBUILD_GMOCK=ON -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=ON
    make -j"$JOBS"
    make install
}

# dtl is headers only, and Debian's architecture-independent libdtl-dev of the same version holds
# exactly the source's dtl/ folder: it comes from there (the archive may lack the source package).
build_dtl() {
    local downloads="$KIT/downloads/dtl" deb
    mkdir -p "$downloads"
    (cd "$downloads" && apt-get -o APT::Sandbox::User=root download -qq "libdtl-dev=${SOURCE_VERSIONS[dtl]}") >&2 ||
        true
    deb=$(ls "$downloads"/libdtl-dev_*_all.deb 2>/dev/null | head -n 1 || true)
    [ -n "$deb" ] || die "the package archive has no libdtl-dev ${SOURCE_VERSIONS[dtl]}.
Check that apt reaches a Debian 12 archive: apt-cache policy libdtl-dev"
    rm -rf "$KIT/src/dtl"
    dpkg-deb -x "$deb" "$KIT/src/dtl"
    mkdir -p "$PREFIX/include"
    rm -rf "$PREFIX/include/dtl"
    cp -r "$KIT/src/dtl/usr/include/dtl" "$PREFIX/include/dtl"
}

build_icu() {
    local src native build
    src=$(unpack icu)
    native=$(icu_native_tools)
    trim_icu_data "$native" "$src/source/data/in"
    build=$(fresh_build icu)
    cd "$build"
    "$src/source/configure" $(autotools_host) --with-cross-build="$native" --disable-tests --disable-samples \
        --disable-extras --disable-tools --disable-layoutex --disable-icuio
    # The common library and the data only: the program converts charsets and folds case, and the
    # i18n library (collation, formatting, regular expressions), as big again, has no use here.
    local parts=(SUBDIRS="stubdata common data")
    make -j"$JOBS" "${parts[@]}"
    make "${parts[@]}" install
    rm -f "$PREFIX/lib/pkgconfig/icu-i18n.pc"
    log "icu data library: $(stat -c %s "$PREFIX"/bin/icudt*.dll) bytes"
}

# ICU's cross build packages its data with ICU's own tools run on the build machine (icupkg,
# pkgdata). Debian's icu-devtools are those tools built from the same source version, so a folder
# naming them stands in for a whole second, native build of ICU. Prints the folder.
icu_native_tools() {
    local native tool version wanted="${SOURCE_VERSIONS[icu]%% *}"
    version=$(dpkg-query -W -f '${Version}' icu-devtools)
    [ "${version%%-*}" = "${wanted%%-*}" ] ||
        die "icu-devtools is $version; the kit's ICU is ${wanted%%-*} and its data must be packed by the same version"
    native=$(fresh_build icu-native)
    mkdir -p "$native/bin" "$native/config"
    for tool in $(dpkg -L icu-devtools | grep -E '/s?bin/.'); do
        ln -s "$tool" "$native/bin/"
    done
    # What a native build writes there: where its tools are and how to run them (Debian's run
    # against the system's ICU libraries as they are).
    printf '%s\n' "CROSS_ICU_VERSION=${wanted%%-*}" 'TOOLEXEEXT=' 'TOOLBINDIR=$(cross_buildroot)/bin' 'TOOLLIBDIR=' \
        'INVOKE=' 'PKGDATA_INVOKE=' >"$native/config/icucross.mk"
    printf '%s\n' "CURR_FULL_DIR?=\$(shell pwd | sed 's/ /\\\\ /g')" >"$native/config/icucross.inc"
    echo "$native"
}

# The source's data archive holds every locale, collation, break rule and converter (about 30 MB)
# and becomes the data DLL. The program uses ICU to decode (UTF-8, UTF-16, GB18030, Big5 and the
# other charsets a page may declare) and to fold case; case folding and character properties are
# compiled into the library itself, so only the converter tables and their alias list stay.
trim_icu_data() {
    local native="$1" data="$2" full keep remove trimmed
    full=$(ls "$data"/icudt*l.dat)
    keep="$native/keep.txt"
    remove="$native/remove.txt"
    "$native/bin/icupkg" -l "$full" | LC_ALL=C sort >"$native/all.txt"
    grep -E '\.cnv$|^cnvalias\.icu$' "$native/all.txt" >"$keep"
    grep -vxF -f "$keep" "$native/all.txt" >"$remove"
    local before
    before=$(stat -c %s "$full")
    # The package takes its name (the prefix of every item) from the file's name: same name,
    # another folder.
    trimmed="$native/trimmed/$(basename "$full")"
    rm -rf "$native/trimmed"
    mkdir -p "$native/trimmed"
    "$native/bin/icupkg" -r "$remove" "$full" "$trimmed"
    mv "$trimmed" "$full"
    log "icu data: $before bytes before trimming, $(stat -c %s "$full") after ($(wc -l <"$keep") items kept)"
}

build_qtbase() {
    local src build
    src=$(unpack qtbase)
    build=$(fresh_build qtbase)
    cd "$build"
    # The offscreen platform plugin (GUI tests) needs the bundled FreeType; the windows plugin and
    # the Windows styles come with the win32-g++ target. Qwt needs PrintSupport and Concurrent.
    # Optimised for size: smaller downloads and a shorter build, and a window program is never
    # bound by Qt's own code speed. The Direct2D platform plugin is a second copy of the windows
    # one that the program never asks for.
    "$src/configure" -prefix "$PREFIX" -opensource -confirm-license -platform linux-g++ \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$TRIPLET-" -release -shared \
        -nomake examples -nomake tests -no-icu -no-opengl -no-dbus -no-ssl -no-fontconfig -no-feature-sql \
        -no-feature-xml -no-feature-tabletevent -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz \
        -qt-freetype -no-direct2d -optimize-size -no-compile-examples
    make -j"$JOBS"
    make install
}

build_qwt() {
    local src build
    src=$(unpack qwt)
    build=$(fresh_build qwt)
    # Only the plotting library: no SVG, OpenGL, MathML, designer plugin, examples or tests.
    sed -i -E -e "s|^(\s*QWT_INSTALL_PREFIX\s*=).*|\1 $PREFIX|" \
        -e 's/^(\s*QWT_CONFIG\s*\+=\s*(QwtSvg|QwtOpenGL|QwtMathML|QwtDesigner|QwtExamples|QwtPlayground|QwtTests)\b)/#\1/' \
        "$src/qwtconfig.pri"
    # What is left must not ask for a Qt module the kit lacks.
    if grep -E '^\s*QWT_CONFIG\s*\+=\s*(QwtSvg|QwtOpenGL|QwtMathML|QwtDesigner)\b' "$src/qwtconfig.pri"; then
        echo "qwtconfig.pri still asks for these" >&2
        exit 1
    fi
    # Release only (the source builds a debug copy too on Windows).
    sed -i -E -e 's/^(\s*CONFIG\s*\+=\s*)debug_and_release/\1release/' -e '/^\s*CONFIG\s*\+=\s*build_all/d' \
        "$src/qwtbuild.pri"
    # Debian's makefiles ask dpkg-buildflags for Linux hardening flags MinGW's linker refuses.
    export DEB_CPPFLAGS_SET="" DEB_CFLAGS_SET="-O2" DEB_CXXFLAGS_SET="-O2" DEB_LDFLAGS_SET=""
    cd "$build"
    "$PREFIX/bin/qmake" "$src/qwt.pro"
    make -j"$JOBS"
    make install
    rm -rf "$PREFIX/share/doc/libqwt-doc"
}

# The desktop program keeps remote-notice secrets in Windows' credential manager through this.
# Debian 12's source (0.13.2) is gone from the archive's pool, so the original source that Debian
# ships in its next release (0.15.0; the same classes and CMake package) comes straight from the
# pool, checked against a fixed digest.
QTKEYCHAIN_ORIG=qtkeychain_0.15.0.orig.tar.gz
QTKEYCHAIN_SHA256=f4254dc8f0933b06d90672d683eab08ef770acd8336e44dfa030ce041dc2ca22
build_qtkeychain() {
    local downloads="$KIT/downloads/qtkeychain" src="$KIT/src/qtkeychain" build
    mkdir -p "$downloads"
    if [ ! -e "$downloads/$QTKEYCHAIN_ORIG" ]; then
        curl -fsSL -o "$downloads/$QTKEYCHAIN_ORIG.part" \
            "http://deb.debian.org/debian/pool/main/q/qtkeychain/$QTKEYCHAIN_ORIG" ||
            die "the package archive has no $QTKEYCHAIN_ORIG (http://deb.debian.org/debian/pool/main/q/qtkeychain/)"
        mv "$downloads/$QTKEYCHAIN_ORIG.part" "$downloads/$QTKEYCHAIN_ORIG"
    fi
    echo "$QTKEYCHAIN_SHA256  $downloads/$QTKEYCHAIN_ORIG" | sha256sum -c --quiet ||
        die "$QTKEYCHAIN_ORIG does not have the expected digest; delete it to fetch it again"
    rm -rf "$src"
    mkdir -p "$src"
    tar -xzf "$downloads/$QTKEYCHAIN_ORIG" -C "$src" --strip-components=1
    # Its Windows build is written for MSVC: the compiler switch /utf-8 (GCC reads UTF-8 anyway)
    # and std::ceil without <cmath>.
    sed -i 's|add_definitions( /utf-8 -DUNICODE )|add_definitions( -DUNICODE )|' "$src/qtkeychain/CMakeLists.txt"
    sed -i 's|^#include <memory>$|#include <cmath>\n#include <memory>|' "$src/qtkeychain/keychain_win.cpp"
    build=$(fresh_build qtkeychain)
    cd "$build"
    # Qt 5 only; the translations would need Qt's linguist tools, which the kit does not build
    # (the program words the store's failures itself).
    cmake_cross "$src" -DBUILD_WITH_QT6=OFF -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF \
        -DBUILD_SHARED_LIBS=ON -DUSE_CREDENTIAL_STORE=ON -DCMAKE_PREFIX_PATH="$PREFIX"
    make -j"$JOBS"
    make install
}

# ---------------------------------------------------------------------------------------------

build_library() {
    local name="$1" stamp="$KIT/stamps/$1.done" logfile="$KIT/logs/$1.log" lock
    if [ -e "$stamp" ]; then
        return
    fi
    [ -n "${SOURCE_PACKAGE[$name]:-}" ] || die "unknown library $name (known: ${LIBRARIES[*]})"
    # Another run of this script (a second terminal, a parallel script) may be building it: wait
    # for that one and take its result.
    exec {lock}>"$KIT/stamps/$name.lock"
    if ! flock -n "$lock"; then
        log "waiting for another run that is building $name"
        flock "$lock"
    fi
    if [ -e "$stamp" ]; then
        exec {lock}>&-
        return
    fi
    log "building $name (log: $logfile)"
    local started=$SECONDS
    # Not in a condition: there errexit would be off inside the builder.
    local status=0
    set +e
    (
        set -e
        "build_$name"
    ) >"$logfile" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$logfile" >&2
        die "$name failed; the whole log is $logfile"
    fi
    # The build folders have served their purpose; the downloads stay for a resumed build.
    rm -rf "$KIT/build/$name" "$KIT/build/$name-native" "$KIT/src/$name"
    touch "$stamp"
    exec {lock}>&-
    log "$name done in $((SECONDS - started)) s"
}

build_lane() {
    local name
    for name in "$@"; do build_library "$name"; done
}

main() {
    if [ "${1:-}" = "--prefix" ]; then
        echo "$PREFIX"
        return
    fi
    # Ready when every library has its stamp: a library added to the list later is built into
    # the existing kit on the next run, without a new recipe version.
    local missing=() name
    for name in "${LIBRARIES[@]}"; do
        [ -e "$KIT/stamps/$name.done" ] || missing+=("$name")
    done
    if [ $# -eq 0 ] && [ ${#missing[@]} -eq 0 ]; then
        log "kit $RECIPE is ready in $PREFIX"
        return
    fi
    install_tools
    mkdir -p "$KIT/stamps" "$KIT/logs" "$PREFIX"
    make_compiler_wrappers
    export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/$TRIPLET/lib/pkgconfig" PKG_CONFIG_PATH=""
    local started=$SECONDS
    if [ $# -gt 0 ]; then
        for name in "$@"; do build_library "$name"; done
        return
    fi
    # Two lanes at once: Qt and the libraries built on it, and everything else (Qt is built without
    # ICU and needs none of the others). Each library's configure step and much of its install run
    # on one core; side by side, the other lane keeps the second core busy meanwhile.
    local qt_lane=() other_lane=()
    for name in "${missing[@]}"; do
        case "$name" in
        qtbase | qwt | qtkeychain) qt_lane+=("$name") ;;
        *) other_lane+=("$name") ;;
        esac
    done
    build_lane "${qt_lane[@]}" &
    local qt_pid=$! status=0
    set +e
    (
        set -e
        build_lane "${other_lane[@]}"
    )
    status=$?
    [ "$status" -eq 0 ] || log "waiting for the Qt lane to stop at a finished library (its work is kept)"
    wait "$qt_pid" || status=1
    set -e
    [ "$status" -eq 0 ] || die "the kit is not complete; run the script again to resume"
    log "kit $RECIPE built in $((SECONDS - started)) s: $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
}

main "$@"; exit
