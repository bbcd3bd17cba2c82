// A binary frame from the Volcengine service, and its error payload when it is one.
#include "FuzzSupport.h"

#include "cloud_asr/VolcFrame.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tv::VolcFrame;
    try {
        const DecodedFrame frame = decodeFrame(tv::fuzz::bytes(data, size));
        if (frame.messageType == MessageType::ServerError) (void)parseServerError(frame);
    } catch (const DecodeError& e) {
        (void)e.description();
    }
    return 0;
}
