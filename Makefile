# The two entry points for a fresh machine:
#   make demo   builds the server and runs it on the bundled example session
#   make test   builds and runs every test, normally and under ASan/UBSan,
#               and checks the formatting of the C++ sources
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build build-asan demo test test-normal test-asan bench format format-check clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

# The builds "make test" runs fail on any warning in any source, whatever an
# earlier configure chose.
configure: bootstrap
	@cmake -S . -B build -DVORLAK_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

build-asan: bootstrap
	@cmake -S . -B build-asan -DSANITIZE=ON -DVORLAK_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

# Only the server: a first run need not wait for the test programs, nor stop
# at a warning of another compiler (the build keeps what an earlier configure
# chose, so a tree "make build" configured keeps -Werror).
demo: bootstrap
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS) --target vorlak-server
	@bash scripts/demo.sh build/server/vorlak-server examples/session.txt

test-normal: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The formatting is checked last, so that the tests report first.
test: test-normal test-asan format-check

bench: bootstrap
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@for s in bench/*.sh; do [ -f "$$s" ] && bash "$$s" build-bench; done; true

# Applies .clang-format to every C++ source of the tree.
format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming the places, when a C++ source differs from .clang-format;
# "make test" runs it, with the clang-format the set-up installs.
format-check: bootstrap
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build build-asan build-bench
