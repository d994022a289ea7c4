# Halcyte: `make render` installs, builds and renders the sample scene;
# `make test` installs, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all install configure build render test clean

all: build

install:
	./scripts/install.sh

configure: install
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

render: build
	./scripts/render-sample.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD)
