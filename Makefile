# Thin front end over the CMake presets. Both targets first install what is missing.
.PHONY: run test sanitize build-release build-debug build-asan build-tsan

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

# The whole suite under address + undefined-behaviour sanitizers (leaks included), and the threaded
# tests (audio, streaming, hot keys, injector, notification centre) under the thread sanitizer.
# Test binaries carry the third-party suppressions of tests/sanitizers/; nothing of ours is
# suppressed: a report fails the test.
TSAN_TESTS := '^(AudioRecorder[A-Za-z]*Test|AudioDeviceManagerTest|QtAudioCaptureTest|StreamingTranscriber[A-Za-z]*Test|WhisperStreamLoopTest|WhisperLiveTest|HotKeyManager[A-Za-z0-9]*Test|HotKeyBinding|X11HotKeyBackendTest|TextInjectorTest|PasteIntoTarget|NotificationCenter|TranscriptSearchIndexThreads)\.'
sanitize: build-asan build-tsan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	OMP_WAIT_POLICY=PASSIVE scripts/test-session ctest --preset asan -j$$(nproc)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	OMP_WAIT_POLICY=PASSIVE scripts/test-session ctest --preset tsan -j$$(nproc) -R $(TSAN_TESTS)

build-asan:
	scripts/setup --test
	cmake --preset asan
	cmake --build --preset asan

# Only the test programs that hold the threaded tests above; a new threaded suite elsewhere goes
# in both lists.
TSAN_TARGETS := tv_app_audio_tests tv_app_audio_capture_tests tv_base_tests tv_history_tests tv_insertion_tests \
	tv_paste_x11_tests tv_platform_audio_server_tests tv_platform_x11_hotkey_tests \
	tv_shell_hotkey_hud_tests tv_shell_tests tv_shell_x11_tests tv_transcription_capture_tests \
	tv_transcription_tests tv_whisper_engine_tests tv_whisper_tests
build-tsan:
	scripts/setup --test
	cmake --preset tsan
	cmake --build --preset tsan --target $(TSAN_TARGETS)
