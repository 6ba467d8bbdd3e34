#!/usr/bin/env bash
# bytequill_add_image() in a sample project built with Ninja and with Make,
# against the command-line package installed alone: the first build makes
# every image, a second does nothing, and touching one input reruns
# exactly the images that read it, also one that only the dependency file
# names.
# Usage: cmake_module_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
command -v ninja > /dev/null || { echo "SKIP: no ninja"; exit 0; }
command -v make > /dev/null || { echo "SKIP: no make"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/usr" --component cli > /dev/null

# The sample project with GENERATOR, built by TOOL (ninja or make).
sample_project() {
  generator=$1 tool=$2
  mkdir "$work/project-$tool"
  cd "$work/project-$tool"
  printf ':0400000001020304F2\r\n:00000001FF\r\n' > boot.hex
  printf 'application' > app.bin
  printf 'extra' > extra.bin
  cat > CMakeLists.txt <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(sample NONE)
find_package(bytequill 0.1 REQUIRED)
# Two outputs: one by its extension, one by FORMAT:.
bytequill_add_image(TARGET boot INPUTS boot.hex OUTPUTS boot.bin s-records:boot.mot.txt OPTIONS -q)
bytequill_add_image(TARGET firmware INPUTS boot.hex --offset=0x1000 app.bin OUTPUTS fw.hex
                    OPTIONS -q --fill=gaps --crc=CRC-32)
# An input given among the options: only the dependency file tells of it.
bytequill_add_image(TARGET extra OUTPUTS "out/extra image.hex"
                    OPTIONS -q "${CMAKE_CURRENT_SOURCE_DIR}/extra.bin")
PROJECT
  cmake -G "$generator" -S . -B build -DCMAKE_PREFIX_PATH="$work/usr" > cmake.log ||
    { cat cmake.log; fail=1; return; }

  # What a build ran: the outputs whose files were replaced.
  outputs=(build/boot.bin build/fw.hex "build/out/extra image.hex" build/boot.mot.txt)
  stamps() { for f in "${outputs[@]}"; do stat -c '%i %Y.%y' "$f"; done; }
  # Every file back to one time in the past, so that only what is touched
  # later is newer than the outputs, however fast the machine.
  settle() { find . -exec touch -h -d @1700000000 {} +; }
  rebuilt() {  # EXPECTED...: the outputs the build must replace, by index
    local before after
    before=$(stamps)
    build_with > build.log || { cat build.log; fail=1; return; }
    after=$(stamps)
    local changed=()
    for i in 0 1 2 3; do
      [ "$(sed -n "$((i + 1))p" <<< "$before")" != "$(sed -n "$((i + 1))p" <<< "$after")" ] &&
        changed+=("$i")
    done
    if [ "${changed[*]-}" != "$*" ]; then
      echo "FAIL: $generator rebuilt ${changed[*]-none}, expected ${*:-none}"; cat build.log; fail=1
    fi
  }

  build_with > build.log || { cat build.log; fail=1; return; }
  cmp -s build/boot.bin <(printf '\x01\x02\x03\x04') || { echo "FAIL: $generator: boot.bin"; fail=1; }
  grep -q '^S107000001020304EE' build/boot.mot.txt || { echo "FAIL: $generator: boot.mot.txt"; fail=1; }
  grep -q "^ $work/project-$tool/extra.bin\$" build/extra.bytequill.d ||
    { echo "FAIL: $generator: the dependency file"; cat build/extra.bytequill.d; fail=1; }
  settle
  rebuilt
  # Nor does a third run a conversion, by what the tool says it would do.
  if [ "$tool" = ninja ]; then
    ninja -C build -n > dry.log
    grep -q 'no work to do' dry.log || { echo "FAIL: $generator: the second build has work"; cat dry.log; fail=1; }
  else
    build_with > dry.log
    ! grep -q 'Making ' dry.log || { echo "FAIL: $generator: the second build has work"; cat dry.log; fail=1; }
  fi
  settle; touch app.bin; rebuilt 1
  settle; touch boot.hex; rebuilt 0 1 3
  settle; touch extra.bin; rebuilt 2
  settle; rebuilt
}

fail=0
build_with() { if [ "$tool" = ninja ]; then ninja -C build; else make -C build; fi; }
sample_project Ninja ninja
sample_project "Unix Makefiles" make
cd "$work"

# With the library's package installed too, its find_package(bytequill)
# gives both the library and the function.
cmake --install "$build" --prefix "$work/both" --component cli > /dev/null
cmake --install "$build" --prefix "$work/both" --component dev > /dev/null
mkdir "$work/both-project"
cat > "$work/both-project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(both CXX)
find_package(bytequill REQUIRED)
if(NOT TARGET bytequill::core OR NOT COMMAND bytequill_add_image OR NOT TARGET bytequill::cli)
  message(FATAL_ERROR "find_package(bytequill) without the library or the function")
endif()
PROJECT
cmake -G Ninja -S "$work/both-project" -B "$work/both-project/build" \
  -DCMAKE_PREFIX_PATH="$work/both" > cmake.log 2>&1 || { cat cmake.log; fail=1; }
exit $fail
