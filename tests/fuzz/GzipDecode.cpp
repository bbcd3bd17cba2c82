// The gzip member of a Volcengine frame: any bytes, and the input round-tripped through encode.
#include "FuzzSupport.h"

#include "cloud_asr/GzipCodec.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = tv::fuzz::bytes(data, size);
    try {
        (void)tv::GzipCodec::decode(input);
    } catch (const tv::GzipCodec::Failure&) {
    }
    if (tv::GzipCodec::decode(tv::GzipCodec::encode(input)) != input) std::abort();
    return 0;
}
