#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace tv::bench {

// One row of the benchmark table, printed on standard output as a single line that
// scripts/bench-table reads:
//   BENCH-ROW<TAB>{"measure":…,"ours":…,"reference":…,"unit":…,"goal":…,"met":…}
// `ours`/`reference` are null when not measured (a reference the row does not have, or a run
// that failed: then `met` is false). `goal` is text such as "< 16 ms" or "<= 1.50x"; `met` is
// null when the row has no goal. Free-form lines may be printed beside these rows.
inline std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string jsonNumber(std::optional<double> v) {
    if (!v) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

inline void reportRow(const std::string& measure, std::optional<double> ours, std::optional<double> reference,
                      const std::string& unit, const std::string& goal = {}, std::optional<bool> met = std::nullopt) {
    std::printf("BENCH-ROW\t{\"measure\":%s,\"ours\":%s,\"reference\":%s,\"unit\":%s,\"goal\":%s,\"met\":%s}\n",
                jsonText(measure).c_str(), jsonNumber(ours).c_str(), jsonNumber(reference).c_str(),
                jsonText(unit).c_str(), goal.empty() ? "null" : jsonText(goal).c_str(),
                met ? (*met ? "true" : "false") : "null");
    std::fflush(stdout);
}

}  // namespace tv::bench
