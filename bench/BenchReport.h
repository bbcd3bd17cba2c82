#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace tv::bench {

// Whether the runs behind a row did their work: each run of ours and of the reference checks
// what it made (the final text, the registration, the pasted text, the same output). A row with
// a failed check, or with none made, is a missed row in scripts/bench-table: a broken run can
// read fast.
class Work {
public:
    // Counts the check; the first failed one is the row's reason. Returns `ok`.
    bool check(bool ok, const std::string& why) {
        ++checks_;
        if (!ok && failure_.empty()) failure_ = why.empty() ? "a check failed" : why;
        return ok;
    }
    bool done() const { return checks_ > 0 && failure_.empty(); }
    std::string why() const { return checks_ == 0 ? "nothing was checked" : failure_; }

private:
    int checks_ = 0;
    std::string failure_;
};

// One row of the benchmark table. `ours`/`reference` are empty when not measured (a reference
// the row does not have, or a run that failed); `referenceName` says what the reference is, so
// that a ratio below 0.95 names what to fix. `referenceIsFloor` is false where the reference is
// another way of doing the work (the CPU beside a GPU), which ours may beat. `goal` is text such
// as "< 16 ms" or "<= 1.50x", empty for none; `met` is empty when the row has no goal.
struct Row {
    std::string measure;
    std::optional<double> ours;
    std::optional<double> reference;
    std::string referenceName;
    bool referenceIsFloor = true;
    std::string unit;
    std::string goal;
    std::optional<bool> met;
};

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

// Printed on standard output as one line that scripts/bench-table reads:
//   BENCH-ROW<TAB>{"measure":…,"ours":…,"reference":…,"reference_name":…,"reference_floor":…,
//                  "unit":…,"goal":…,"met":…,"done":…[,"why":…]}
// Free-form lines may be printed beside these rows.
inline void reportRow(const Row& row, const Work& work) {
    const std::string why = work.done() ? std::string() : ",\"why\":" + jsonText(work.why());
    std::printf("BENCH-ROW\t{\"measure\":%s,\"ours\":%s,\"reference\":%s,\"reference_name\":%s,"
                "\"reference_floor\":%s,\"unit\":%s,\"goal\":%s,\"met\":%s,\"done\":%s%s}\n",
                jsonText(row.measure).c_str(), jsonNumber(row.ours).c_str(), jsonNumber(row.reference).c_str(),
                row.referenceName.empty() ? "null" : jsonText(row.referenceName).c_str(),
                row.referenceIsFloor ? "true" : "false", jsonText(row.unit).c_str(),
                row.goal.empty() ? "null" : jsonText(row.goal).c_str(),
                row.met ? (*row.met ? "true" : "false") : "null", work.done() ? "true" : "false", why.c_str());
    std::fflush(stdout);
}

}  // namespace tv::bench
