# Thin front end over the CMake presets. Both targets first install what is missing.
.PHONY: run test sanitize build-release build-debug build-asan build-tsan

# A preset is configured when its tree is new or the presets changed; otherwise its build
# regenerates itself from the CMake files it depends on.
configure = if [ ! -f build/$(1)/build.ninja ] || [ CMakePresets.json -nt build/$(1)/build.ninja ]; \
	then cmake --preset $(1); fi

run: build-release
	./build/release/talvaron

# The suite runs in the asan tree (address + undefined-behaviour sanitizers, leaks included): a
# plain debug tree beside it ran the same tests again and was a fifth of a cold CI run's compiles.
# Tests run side by side: engine threads that spin while idle would starve each other on few cores.
# Two test sessions (scripts/test-sessions): the tests that take the desktop run one at a time in
# a session, and in one session their chain was the whole run's length even on eight cores.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	OMP_WAIT_POLICY=PASSIVE
# At least two tests at a time in each session: one at a time on two cores, the suite kept 1.5 of
# them busy (it waits on windows, servers and clocks) and took 8.7 min; two at a time, 6.5 min.
SESSION_JOBS := $$(( $$(nproc) < 4 ? 2 : ($$(nproc) + 1) / 2 ))
test: build-asan
	$(ASAN_ENV) scripts/test-sessions 2 $(SESSION_JOBS) --preset asan -LE wayland

# The tests labelled wayland, once in a headless KWin session and once in a headless Mutter one.
.PHONY: test-wayland
test-wayland: build-asan
	$(ASAN_ENV) scripts/test-session --kwin ctest --preset asan -L wayland -j$$(( ($$(nproc) + 1) / 2 ))
	$(ASAN_ENV) scripts/test-session --mutter ctest --preset asan -L wayland -j$$(( ($$(nproc) + 1) / 2 ))

# The same suite in a plain debug tree, for a debugger's sake; not part of CI.
.PHONY: test-debug
test-debug: build-debug
	OMP_WAIT_POLICY=PASSIVE scripts/test-sessions 2 $$(nproc) --preset debug -LE wayland

build-release:
	scripts/setup
	$(call configure,release)
	cmake --build --preset release

build-debug:
	scripts/setup --test
	$(call configure,debug)
	cmake --build --preset debug

# Every benchmark of bench/ in an optimised build with the test support they link (only their
# programs are built), run one after the other inside one test session: one table on the
# terminal and in docs/benchmarks.md, logs in build/bench/bench-logs/. Not part of CI.
# JOBS=n limits the build's parallel jobs.
.PHONY: bench
bench:
	scripts/setup --test
	$(call configure,bench)
	cmake --build --preset bench $(if $(JOBS),-j$(JOBS))
	scripts/test-session scripts/bench-table run build/bench --markdown docs/benchmarks.md

# The threaded tests under the thread sanitizer: audio, streaming, the live loop, hot keys, the
# injector, the notification centre, the WebSocket network thread and the eight speech clients, the
# keyring worker and the credential writer (with the settings window's secret fields over it), the
# transcription service, the index rebuild, the on-device polisher, the remote-desktop key path,
# the data-folder copy and history export threads, and the pool jobs of the search window, stats,
# Smart Routing, the history picker, Setup Check's probes and onboarding. (`make test` is the whole
# suite under the address and undefined-behaviour sanitizers.)
# Test binaries carry the third-party suppressions of tests/sanitizers/; nothing of ours is
# suppressed: a report fails the test.
TSAN_TESTS := '^(AudioRecorder[A-Za-z]*Test|AudioDeviceManagerTest|QtAudioCaptureTest|AudioServerRecoveryTest|StreamingTranscriber[A-Za-z]*Test|TranscriptionServiceTest|WhisperStreamLoopTest|WhisperLiveTest|HotKeyManager[A-Za-z0-9]*Test|HotKeyBinding|X11HotKeyBackendTest|TextInjectorTest|PasteIntoTarget|NotificationCenter|TlsConnection|WebSocketConnection|StreamingTemplate|Upgrade[A-Za-z]*|EndpointOverrides|AssemblyAI[A-Za-z]*|DashScope[A-Za-z]*|Deepgram[A-Za-z]*|Iflytek[A-Za-z]*|Soniox[A-Za-z]*|Speechmatics[A-Za-z]*|Tencent[A-Za-z]*|Volcengine[A-Za-z]*|CloudBackendFactory|LibsecretCredentialStoreTest|LibsecretOfflineTest|LibsecretHangTest|LibsecretWriteTimeoutTest|RemoteDesktopTest|SearchWindowTest|SmartRoutingPaneTest|HistoryStatsTest|PlaygroundPaneTest|OnboardingMicrophone|OnboardingWindowTest|TranscriptSearchIndex[A-Za-z]*|LocalModelOnDiskTest|LocalPolisherTest|CredentialWriterTest|PreferencesViewModelTest|ASRPaneKeyringTest|LLMPaneKeyringTest|StoragePanesTest|DataFolderCopierTest|SetupCheckPaneTest)\.'
sanitize: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	OMP_WAIT_POLICY=PASSIVE scripts/test-session ctest --preset tsan -j$$(nproc) -R $(TSAN_TESTS)

build-asan:
	scripts/setup --test
	$(call configure,asan)
	cmake --build --preset asan

# Only the test programs that hold the threaded tests above; a new threaded suite elsewhere goes
# in both lists.
TSAN_TARGETS := tv_app_audio_tests tv_app_audio_capture_tests tv_base_tests tv_insertion_tests \
	tv_paste_x11_tests tv_platform_audio_server_tests tv_platform_audio_recovery_tests \
	tv_platform_x11_hotkey_tests tv_shell_hotkey_hud_tests tv_shell_tests tv_shell_x11_tests \
	tv_transcription_capture_tests tv_transcription_tests tv_whisper_engine_tests tv_whisper_tests \
	tv_websocket_tests tv_cloud_asr_tests tv_cloud_asr_services_tests tv_secret_tests \
	tv_secret_offline_tests tv_secret_hang_tests tv_secret_write_timeout_tests tv_history_tests \
	tv_local_polisher_tests tv_remote_desktop_tests tv_history_window_tests tv_settings_routing_x11_tests \
	tv_settings_histstats_x11_tests tv_settings_playground_x11_tests tv_onboarding_audio_tests tv_onboarding_x11_tests \
	tv_config_tests tv_settings_viewmodel_tests tv_settings_asr_x11_tests tv_settings_llm_x11_tests \
	tv_settings_storage_x11_tests tv_settings_setup_x11_tests
build-tsan:
	scripts/setup --test
	$(call configure,tsan)
	cmake --build --preset tsan --target $(TSAN_TARGETS)

# The Debian package, built by CPack from the release preset: build/release/talvaron_<version>_<arch>.deb.
# The whole preset is built for it, as `make run` builds it, so that CI proves that build too.
# package-check runs lintian and the validators on it, starts the unpacked programs and runs the
# asan tree's hot-key dictation test on them, then, as root, has apt install it into a minimal
# Debian 12 root and starts it there (scripts/package-check).
.PHONY: package package-check
package:
	scripts/setup --package
	$(call configure,release)
	cmake --build --preset release
	rm -f build/release/talvaron_*.deb
	cd build/release && cpack -G DEB

package-check: package
	scripts/setup --test --package
	$(call configure,asan)
	cmake --build --preset asan --target tv_end_to_end_tests
	$(ASAN_ENV) scripts/package-check build/release/talvaron_*.deb build/asan/tests/app/tv_end_to_end_tests

# libFuzzer targets (tests/fuzz, docs/fuzzing.md), built with clang: `make fuzz` runs each for
# FUZZ_SECONDS (or a million runs), `make fuzz-smoke` for a few seconds over the committed corpus.
.PHONY: fuzz fuzz-smoke build-fuzz
FUZZ_SECONDS ?= 600
fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_SECONDS)

fuzz-smoke: build-fuzz
	scripts/run-fuzz 3

build-fuzz:
	scripts/setup --fuzz
	$(call configure,fuzz)
	cmake --build --preset fuzz

# A picture of every settings page at 700x500 and 820x600, at pixel ratios 1 and 2, in
# build/debug/screenshots/ (the headless session's display and fonts); each page's layout
# faults are listed on the terminal.
.PHONY: screenshots
screenshots:
	scripts/setup --test
	$(call configure,debug)
	cmake --build --preset debug --target tv_settings_screenshots
	rm -rf build/debug/screenshots
	scripts/test-session env QT_QPA_PLATFORM=xcb build/debug/tests/settings/tv_settings_screenshots build/debug/screenshots
	scripts/test-session env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 build/debug/tests/settings/tv_settings_screenshots build/debug/screenshots
