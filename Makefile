# Two entry points for people: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
BUILD := build/release
# One clang tree serves three checks: every target compiled by clang with warnings as errors, every
# C++ test under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets (the record
# machinery and the export readers they link carry the fuzzer's coverage hooks). -O0 with line
# tables: the sanitizers' reports keep their file and line, and the tree costs a third of an
# optimised one. lld links its sanitized programs in a sixth of the GNU linker's time.
SANITIZE := build/sanitize
# The C++ tests whose code runs threads (the search helpers, the index flusher, worker and the
# build's shards, the log copy-back, the memory API, the long-work lane, the progress feed and the
# window's command thread, which needs GLib only) under ThreadSanitizer, which cannot share a program
# with AddressSanitizer: a third clang tree, of the backend and these test areas alone (no
# programs but the index merge program that a build's tests start, no page or other tests), at -O1
# as ThreadSanitizer advises.
TSAN := build/tsan
TSAN_AREAS := storage;capsule;knowledge;memory;commands;shell
# Our own builds stop on any warning; a packager's plain `cmake` build does not.
WERROR := -DQM_WERROR=ON
# Each `make test` step notes its wall time here; the run ends with a table of them.
STEP_TIMES := build/test-step-times.tsv
TIMED = bash $(CURDIR)/tools/timed.sh $(CURDIR)/$(STEP_TIMES)

.PHONY: deps configure build run test test-native-chain test-page-chain test-cpp test-sanitize sanitize-configure sanitize-build test-tsan tsan-configure tsan-build test-ui test-lint test-e2e test-window test-install bench fuzz fuzz-ci format clean command-names record-types

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_UNITY=ON $(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/quillmark

# Two chains at once: the compile-heavy one runs niced, so the page and browser tests, which mostly
# wait on the browser, keep their pace while the compilers use what is left of the CPU. Each chain's
# output is printed when that chain ends, and the run ends with the wall time of every step, also
# when a step failed.
test: deps
	@mkdir -p build && rm -f $(STEP_TIMES)
	@start=$$(date +%s); \
	$(TIMED) build $(MAKE) --no-print-directory build && \
	$(MAKE) --no-print-directory -j2 --output-sync=recurse test-native-chain test-page-chain; \
	status=$$?; bash tools/step-times.sh $(STEP_TIMES) $$start; exit $$status

# The native chain's builds take the CPU one after another, and each C++ test run goes beside the next build:
# the Release tests mostly wait on the disk (a capsule commit is an fsync), so run alone they leave the cores
# idle. The fuzz run comes last, on its own, since each target runs for a fixed time whatever CPU it gets.
test-native-chain:
	@$(TIMED) "native chain" nice -n 10 $(MAKE) --no-print-directory -j2 --output-sync=target NATIVE_CHAIN=1 test-cpp test-sanitize test-tsan fuzz-ci

ifeq ($(NATIVE_CHAIN),1)
tsan-build: | sanitize-build
fuzz: | test-tsan test-sanitize test-cpp
endif

test-page-chain:
	@$(TIMED) "page chain" $(MAKE) --no-print-directory -j1 test-install test-ui test-lint test-e2e test-window

# Every C++ test is a ctest entry of its own, so -j spreads them; `ctest -L <area>` runs one area.
test-cpp:
	@$(TIMED) "cpp ctest" bash tools/with-keyring.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The clang tree embeds the page the Release tree built instead of building it again.
sanitize-configure: build
	@cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_SANITIZE=ON -DQM_FUZZ=ON -DQM_UNITY=ON -DQM_BENCHES=OFF -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DQM_PREBUILT_PAGE=$(abspath $(BUILD))/ui-dist $(WERROR) >/dev/null

sanitize-build: sanitize-configure
	@$(TIMED) "clang sanitizer build" cmake --build $(SANITIZE) -j $(JOBS)

test-sanitize: sanitize-build
	@$(TIMED) "sanitizer ctest" bash tools/with-keyring.sh ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

tsan-configure: deps
	@cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_TSAN=ON -DQM_TESTS_ONLY=ON -DQM_UNITY=ON -DQM_BENCHES=OFF "-DQM_ONLY_TEST_AREAS=$(TSAN_AREAS)" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld $(WERROR) >/dev/null

# A report stops its test at once and fails it.
tsan-build: tsan-configure
	@$(TIMED) "thread sanitizer build" cmake --build $(TSAN) -j $(JOBS)

test-tsan: tsan-build
	@$(TIMED) "thread sanitizer ctest" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" bash tools/with-keyring.sh ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS)

test-ui: deps
	@cd ui && $(TIMED) "page unit tests" npx vitest run

test-lint: deps
	@$(TIMED) "layer check" python3 tools/check-layers.py
	@cd ui && $(TIMED) "page lint" npm run --silent lint

# Browser test files run side by side, each with its own harness, port, data folder, keyring and browser
# profile. A file spends much of its time waiting on the harness or the browser, so two files a core run at
# once, at most eight (a browser and a harness each). --test-timeout bounds each file as a whole too: it
# catches a hang, not a slow machine, so it leaves room for a file run beside the builds on a loaded machine
# (the axe tour's files, well within two minutes on a quiet one, reached them on 2 cores beside the
# sanitizer build while other programs loaded the disk); a file that grows long is still split.
E2E_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 4 ? 8 : 2 * n )))
test-e2e: build
	@QM_BUILD=$(abspath $(BUILD)) $(TIMED) "browser tests" bash tools/with-keyring.sh node --test --test-force-exit --test-concurrency=$(E2E_JOBS) --test-timeout=300000 ui/e2e/browser/

test-window: build
	@QM_BUILD=$(abspath $(BUILD)) $(TIMED) "window tests" bash tools/with-keyring.sh xvfb-run -a -s "-screen 0 1280x800x24 -noreset" node --test --test-force-exit --test-concurrency=1 --test-timeout=300000 ui/e2e/window/

# What `cmake --install` puts under a prefix, checked by the desktop's own validators.
test-install: build
	@$(TIMED) "install check" bash tools/check-install.sh $(BUILD)

fuzz: sanitize-configure
	@$(TIMED) "fuzz build" cmake --build $(SANITIZE) -j $(JOBS) --target fuzzers

# A bounded fuzz run for CI.
fuzz-ci: fuzz
	@$(TIMED) "fuzz run" bash tools/run-fuzzers.sh $(SANITIZE) 30 $(JOBS)

bench: build
	@QM_BUILD=$(abspath $(BUILD)) bash tools/with-keyring.sh bash bench/run.sh

# Writes the page's list of command names from the backend's table.
command-names: build
	@$(BUILD)/command_names > ui/src/lib/commandNames.ts

# Writes the page's declarations of the backend's records.
record-types: build
	@mkdir -p ui/src/types
	@$(BUILD)/record_types > ui/src/types/backendRecords.ts.new \
	  && mv ui/src/types/backendRecords.ts.new ui/src/types/backendRecords.ts \
	  || { rm -f ui/src/types/backendRecords.ts.new; exit 1; }

format:
	@find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
