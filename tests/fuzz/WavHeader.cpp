// A WAV file given for transcription: its header, then its samples as 16 kHz mono.
#include "FuzzSupport.h"

#include "platform/whisper/WavAudio.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = tv::fuzz::writeScratchFile(QStringLiteral("input.wav"), tv::fuzz::bytes(data, size));
    QString error;
    if (tv::WavAudio::readHeader(path, &error)) (void)tv::WavAudio::readMono16k(path, &error);
    return 0;
}
