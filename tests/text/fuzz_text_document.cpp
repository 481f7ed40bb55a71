// libFuzzer target: any bytes are an edit script (see text_model.h) run on text::Document and on
// the plain model side by side; the first query that differs aborts with the step and the query.

#include "text_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    // Huge insertions of a few KiB still span several of the engine's pieces.
    textmodel::Runner runner(
        [&]() -> std::optional<unsigned char> {
            if (at >= size)
                return std::nullopt;
            return data[at++];
        },
        6000);
    const std::string error = runner.run();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return 0;
}
