# The two commands of a fresh machine: `make demo` and `make test`.
#
#   make test    install the packages, then configure, build and run every
#                test of every preset below
#   make demo    build native and run the demo on the bundled sample
#   make lint    clang-tidy and clang-format over the project's own sources, and
#                scripts/folder-graph: no two folders include each other
#   make test-<preset>, make build-<preset>   one preset only
#   make package  the win32 release package, build/package/zvfeps-VERSION-win32.zip
#   make compare-builds  every fixture and fuzz corpus file gets the same answer
#                from native, linux32 and win32
# fuzz replays the fuzz corpora and fuzzes each target for a minute; fuzz/run
# SECONDS fuzzes for longer.
PRESETS ?= native linux32 win32 asan asan32 tsan fuzz

# The project's own C++ sources: everything but the build trees and the
# GoogleTest copy that each build compiles.
SOURCE_DIRS := include platform base read write dll kernel siblings host tests bench fuzz
LINT_FILES_REGEX := ^$(CURDIR)/($(shell echo $(SOURCE_DIRS) | tr ' ' '|'))/
FORMAT_FILES = $(shell git ls-files -- $(addsuffix /*.cpp,$(SOURCE_DIRS)) \
                 $(addsuffix /*.h,$(SOURCE_DIRS)) $(addsuffix /*.c,$(SOURCE_DIRS)))

.PHONY: deps win32-tiff demo test lint format clean package test-package compare-builds

deps:
	./scripts/install-deps

configure-%: deps
	cmake --preset $* >/dev/null

# The win32 build links libtiff and its codecs, built from Debian's sources.
configure-win32: win32-tiff

win32-tiff: deps
	./scripts/build-win32-tiff

build-%: configure-%
	cmake --build --preset $*

test-%: build-%
	ctest --preset $* -j2

# The release DLLs (the win32 preset: -O2, stripped, debug information
# beside them), their headers, the kernel's import library and definition
# file, and a note for Windows host developers, in one zip.
package: build-win32
	cmake --build --preset win32 --target zv_package

# The package's contents, DLLs, example host and 10 000 load and free rounds,
# all from the files out of the zip.
test-package: package
	python3 tests/win32/package_test.py build/win32

# Every fixture and fuzz corpus file read through the real DLLs of native,
# linux32 and win32 (under wine): the same identification, load status and
# row bytes (a SHA-256 digest of every row) on each, except where a 32-bit
# process has no room for a bitmap that another build could hold.
compare-builds: build-native build-linux32 build-win32
	python3 tests/win32/compare_builds.py --jobs 2

demo: build-native
	./scripts/demo

lint: configure-native
	run-clang-tidy -quiet -p build/native -j $(shell nproc) '$(LINT_FILES_REGEX)' \
	  >build/native/clang-tidy.log 2>&1 \
	  || { sed 's/\x1b\[[0-9;]*m//g' build/native/clang-tidy.log | grep -E -A3 'warning:|error:'; \
	       echo "make lint: clang-tidy found faults"; exit 1; }
	clang-format --dry-run -Werror $(FORMAT_FILES)
	./scripts/folder-graph --quiet
	@echo "make lint: clean"

# Rewrites the sources in the project's style.
format:
	clang-format -i $(FORMAT_FILES)

# Lint runs last, over the native build's compile commands: a warning fails
# the test command as a compiler warning would.
test: deps $(addprefix test-,$(PRESETS)) test-package compare-builds
	$(MAKE) lint
	@echo "make test: every preset passed"

clean:
	rm -rf build

.PRECIOUS: configure-% build-%
