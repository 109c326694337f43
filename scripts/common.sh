# Shared by ./run and ./test: install what is missing, then configure and build a preset.
# Sourced, not run.

# Debian packages the build, the tests and the desktop container need.
REQUIRED_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  postgresql libpq-dev openssl
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  python3 python3-dev pybind11-dev python3-pytest
  python3-venv python3-pip python3-setuptools python3-wheel mypy
  clang libclang-rt-14-dev clang-format clang-tidy nftables
  poppler-utils
)

# ensure_packages [EXTRA...]: installs what is missing of REQUIRED_PACKAGES and of the extra
# packages a script of its own needs (scripts/desk-under-x: an X server and a window manager).
ensure_packages() {
  local missing=()
  local package
  for package in "${REQUIRED_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_preset NAME: configure and build the CMake preset NAME. With WARNINGS_ARE_ERRORS=ON (as
# ./test sets it) every compiler warning fails the build.
build_preset() {
  local preset="$1"
  cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR="${WARNINGS_ARE_ERRORS:-OFF}" >/dev/null
  cmake --build --preset "$preset" -- -k 0
}

job_count() {
  nproc 2>/dev/null || echo 2
}
