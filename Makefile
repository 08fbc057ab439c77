# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# A Node.js that scripts/install-deps.sh put into .tools/node (when the machine's is too old) comes first.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)

.PHONY: all deps configure build programs run test lint lint-deps deb stop bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

# Everything, the tests included.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The server, its tools and the front-end only: what `make run` starts.
programs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target programs

run: programs
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

# clang-tidy over internal/ and cmd/, the layer check, eslint over web/app and the formats
# (scripts/lint.sh). Configured apart, in build-lint, without the precompiled
# header.
LINT_DIR ?= build-lint
lint-deps: deps
	@bash scripts/ensure-packages.sh clang-tidy-16 clang-format-16

lint: lint-deps
	@JOBS=$(JOBS) bash scripts/lint.sh $(LINT_DIR)

# The Debian package (scripts/deb.sh), written into the build directory.
deb: build
	@bash scripts/deb.sh $(BUILD_DIR)

# Stops the private PostgreSQL of `make run` (the server itself stops with Ctrl-C).
stop:
	@bash scripts/pg.sh stop .pgdata

# Load benchmarks (bench/run.sh): a release build of its own, never part of `make test`.
bench: deps
	@bash bench/run.sh

clean:
	rm -rf $(BUILD_DIR) $(LINT_DIR)

# --- fuzzing and sanitizers (see README, "Fuzzing and sanitizers") ---------------------------
FUZZ_DIR ?= build-fuzz
FUZZ_CXX ?= clang++-16
FUZZ_TIME ?= 60
FUZZ_TARGETS := env router jwt bind_json bind_form bind_xml multipart search target framing
SANITIZE_DIR ?= build-sanitize

.PHONY: fuzz fuzz-deps fuzz-build $(addprefix fuzz-,$(FUZZ_TARGETS)) test-sanitize

fuzz-deps: deps
	@bash fuzz/install-deps.sh

fuzz-build: fuzz-deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DQUORVALENT_SANITIZE=ON -DQUORVALENT_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

# Every target for FUZZ_TIME seconds, one after the other.
fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TIME) $(FUZZ_TARGETS)

# One target: make fuzz-env, make fuzz-jwt FUZZ_TIME=600, ...
$(addprefix fuzz-,$(FUZZ_TARGETS)): fuzz-%: fuzz-build
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TIME) $*

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVALENT_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		bash scripts/test.sh $(SANITIZE_DIR)
