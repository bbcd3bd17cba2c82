# Thin front end over the CMake presets. Both targets first install what is missing.
.PHONY: run test build-release build-debug

run: build-release
	./build/release/talvaron

# Tests run side by side: engine threads that spin while idle would starve each other on few cores.
test: build-debug
	OMP_WAIT_POLICY=PASSIVE scripts/test-session ctest --preset debug -j$$(nproc)

build-release:
	scripts/setup
	cmake --preset release
	cmake --build --preset release

build-debug:
	scripts/setup --test
	cmake --preset debug
	cmake --build --preset debug
