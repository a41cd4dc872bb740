# The two commands of a fresh machine: `make demo` and `make test`.
PRESETS ?= native linux32 win32 asan tsan

.PHONY: deps demo test build $(addprefix test-,$(PRESETS)) clean

deps:
	./scripts/install-deps

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $*

test-%: build-%
	ctest --preset $* -j2

demo: build-native
	./scripts/demo

test: deps $(addprefix test-,$(PRESETS))
	@echo "make test: every preset passed"

clean:
	rm -rf build
