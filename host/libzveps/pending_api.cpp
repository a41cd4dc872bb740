// The calls whose bodies come next, each answering that it is not there yet.
#include <zvfeps/zveps.h>

#include <cstdlib>

#include "guarded.h"
#include "record_block.h"

namespace {

// Answers as a failed call does: ok and status are never set, so they keep the zeros of the
// block's value-initialized record. The input doubles as the file the reason is about. A null
// argument becomes an empty text, since a std::string must not be built from a null pointer.
ZvepsResult* notYet(const char* input, const char* output) {
    zveps::RecordBlock<ZvepsResult> block;
    block.text(&ZvepsResult::reason, "not available in this build");
    block.text(&ZvepsResult::file, input != nullptr ? input : "");
    block.text(&ZvepsResult::input, input != nullptr ? input : "");
    block.text(&ZvepsResult::output, output != nullptr ? output : "");
    return block.make();
}

}  // namespace

extern "C" {

// Neither host nor options is looked at, so a null host gets this same answer. The record comes
// back with error set and the fields not named here zero or null.
ZvepsInfo* zvepsInfo(ZvepsHost* /*host*/, const char* path, const ZvepsOptions* /*options*/) {
    return zveps::guarded<ZvepsInfo*>(nullptr, [&] {
        zveps::RecordBlock<ZvepsInfo> block;
        block.text(&ZvepsInfo::file, path != nullptr ? path : "");
        block.text(&ZvepsInfo::error, "not available in this build");
        return block.make();
    });
}

// One free is enough for the record and its texts, because RecordBlock lays them out in a single
// malloc block. Null is accepted, as std::free ignores it.
void zvepsFreeInfo(ZvepsInfo* info) { std::free(info); }

// An empty object rather than null, so that a caller who parses the text still gets valid JSON. It
// is a malloc copy that the caller releases with zvepsFreeText.
char* zvepsInfoJson(ZvepsHost* /*host*/, const char* /*path*/, const ZvepsOptions* /*options*/) {
    return zveps::copyText("{}");
}

void zvepsFreeResult(ZvepsResult* result) { std::free(result); }

ZvepsResult* zvepsLoadFile(ZvepsHost* /*host*/, const char* input, const char* output,
                           const ZvepsOptions* /*options*/) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] { return notYet(input, output); });
}

ZvepsResult* zvepsLoadRows(ZvepsHost* /*host*/, const char* input, const ZvepsOptions* /*options*/,
                           const ZvepsRowSink* /*sink*/) {
    // The rows go to the caller, so there is no output to name, and the null turns into an empty
    // text in the record.
    return zveps::guarded<ZvepsResult*>(nullptr, [&] { return notYet(input, nullptr); });
}

ZvepsResult* zvepsSaveFile(ZvepsHost* /*host*/, const char* input, const char* output,
                           const ZvepsOptions* /*options*/) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] { return notYet(input, output); });
}

ZvepsResult* zvepsSaveRows(ZvepsHost* /*host*/, const ZvepsShape* /*shape*/,
                           const ZvepsRowSource* /*source*/, const char* output,
                           const ZvepsOptions* /*options*/) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] { return notYet(nullptr, output); });
}

ZvepsBatch* zvepsConvert(ZvepsHost* /*host*/, const char* const* /*inputs*/, size_t /*count*/,
                         const char* /*outputDirectory*/, const ZvepsOptions* /*options*/,
                         ZvepsFileDone /*done*/, void* /*doneContext*/) {
    // There is no batch to carry a reason here: null is the whole answer, and done is not called
    // for any input.
    return nullptr;
}

void zvepsFreeBatch(ZvepsBatch* batch) { std::free(batch); }

void zvepsStartSignalCleanup(void) {}

void zvepsRemoveTemporaries(void) {}

}  // extern "C"
