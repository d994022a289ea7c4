# Halcyte: `make render` installs, builds the program (its kernels, OpenImageDenoise and the
# sample scene) and renders the sample scene; `make test` installs, builds everything and runs
# every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# The studio tests wait on their X servers, studios and children for part of their time: four
# tests more than there are cores keep the cores busy (on two cores, with three at a time the
# processors idled a tenth of the run; four at a time took 9 % less time than three, and six
# 5 % less than four).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 4 )))

.PHONY: all install configure build program render test clean

all: build

install:
	./scripts/install.sh

configure: install
	cmake -S . -B $(BUILD) -G Ninja

# Every kernel module at the three x86-64 levels it ships in.
build: install
	cmake -S . -B $(BUILD) -G Ninja -DHALCYTE_KERNEL_LEVELS=all
	cmake --build $(BUILD) -j $(JOBS)

# The program and the sample scene only: the test and bench programs wait for `make test`.
# The kernel modules are built at the widest x86-64 level this processor runs, the build the
# device loads here; a later `make build` adds the other levels and rebuilds nothing of these.
program: install
	cmake -S . -B $(BUILD) -G Ninja -DHALCYTE_KERNEL_LEVELS=host
	cmake --build $(BUILD) -j $(JOBS) --target halcyte sample_scene

render: program
	./scripts/render-sample.sh $(BUILD)

# The studio tests drive a real window under Xvfb beside a converging render; on a crowded
# machine one can miss its moment, so a failed test runs once more and fails only if it fails twice.
# The second run comes after the whole suite, two at a time: the longest tests start together,
# and a retry straight away would meet the same crowd. Every run ends with the ten slowest tests
# and the tests that passed only when run again; a failed run also says where each failed test failed.
test: build
	cd $(BUILD) && rm -f Testing/first-run.xml Testing/rerun.xml && \
	{ if ctest -j $(TEST_JOBS) --timeout 600 --output-junit Testing/first-run.xml; then ok=1; \
	  elif ctest --rerun-failed --output-on-failure -j 2 --timeout 600 --output-junit Testing/rerun.xml; then ok=1; \
	  else ok=0; python3 $(CURDIR)/scripts/test-failures.py Testing/Temporary/LastTest.log; fi; \
	  python3 $(CURDIR)/scripts/test-times.py Testing/first-run.xml $$([ -f Testing/rerun.xml ] && echo Testing/rerun.xml); \
	  [ $$ok = 1 ]; }

clean:
	rm -rf $(BUILD)
