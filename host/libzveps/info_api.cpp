// zvepsInfo: the facts of info_report.h laid out as a ZvepsInfo.
#include <cstdlib>

#include <zvfeps/zveps.h>

#include "guarded.h"
#include "host_state.h"
#include "info_report.h"
#include "reasons.h"
#include "record_block.h"

namespace zveps {

namespace {

// A null host becomes a null module, which describeFile answers with the message given here, so
// the caller still gets facts with an error in them. A null path is taken as the empty operand.
InfoFacts factsOf(ZvepsHost* host, const char* path, const ZvepsOptions* given) {
    const ZvepsOptions options = effectiveOptions(given);
    return describeFile(host != nullptr ? &host->module : nullptr,
                        "no module bound: zvepsOpen failed", path != nullptr ? path : "",
                        options.postScript != 0, options.readBuffer);
}

// Copies the facts into one record. Numbers go straight into block.record, texts and hints through
// the block by member pointer, and make() comes last, once everything has been added.
ZvepsInfo* recordOf(const InfoFacts& facts) {
    RecordBlock<ZvepsInfo> block;
    ZvepsInfo& info = block.record;
    block.text(&ZvepsInfo::file, facts.file);
    block.text(&ZvepsInfo::shownName, facts.shownName);
    info.readable = facts.readable ? 1 : 0;
    info.moduleAsked = facts.moduleAsked ? 1 : 0;
    info.status = facts.status;
    // Tested apart from readable: a raster whose samples fail to load keeps its format and size,
    // so the record can carry a width and height beside an error.
    if (facts.info.format != 0) {
        info.format = facts.info.format;
        info.width = facts.info.width;
        info.height = facts.info.height;
        info.bitsPerPixel = facts.info.bitsPerPixel;
        info.imageSize = facts.info.imageSize;
        block.text(&ZvepsInfo::compression, facts.compression);
    }
    // A header is read only for a format that has a preview kind, so previewKind is not null here.
    if (facts.readable && facts.header) {
        info.hasPreview = 1;
        block.text(&ZvepsInfo::previewKind, previewKind(facts.info.format));
        info.previewOffset = facts.section.offset;
        info.previewLength = facts.section.length;
        if (facts.box) {
            info.hasBoundingBox = 1;
            info.llx = facts.box->llx;
            info.lly = facts.box->lly;
            info.urx = facts.box->urx;
            info.ury = facts.box->ury;
        }
        // The scale is worked out from the bounding box, so it is present only when the box is. A
        // box without area gives hasBoundingBox 1 and hasScale 0.
        if (facts.scale) {
            info.hasScale = 1;
            info.pixelsPerPointX = facts.scale->pixelsPerPointX;
            info.pixelsPerPointY = facts.scale->pixelsPerPointY;
            info.dpiX = facts.scale->dpiX();
            info.dpiY = facts.scale->dpiY();
        }
        // The module's own reading comes first, then the producers' road, then the reason why
        // neither gave a raster. Only the producers' road has a form to report.
        if (facts.postScript && facts.postScript->status == ZvStatusOk) {
            info.postScriptRaster = 1;
            info.postScriptWidth = facts.postScript->info.width;
            info.postScriptHeight = facts.postScript->info.height;
            info.postScriptBitsPerPixel = facts.postScript->info.bitsPerPixel;
        } else if (const auto& look = facts.postScriptProducers) {
            info.postScriptRaster = 1;
            info.postScriptWidth = look->width;
            info.postScriptHeight = look->height;
            info.postScriptBitsPerPixel = look->bitsPerPixel;
            block.text(&ZvepsInfo::postScriptForm, look->form);
        } else {
            block.text(&ZvepsInfo::postScriptReason, facts.postScriptReason);
        }
    }
    if (!facts.readable) {
        block.text(&ZvepsInfo::error, facts.error);
        // Some failures carry no diagnosis, such as a missing module or input that can't be
        // prepared. The record then has an error but no reason or hints.
        if (facts.why) {
            info.reasonCode = facts.why->code;
            // A code without a name leaves reasonName as it was, while reasonCode still tells the
            // number.
            if (const char* name = reasonName(facts.why->code)) {
                block.text(&ZvepsInfo::reasonName, name);
            }
            block.text(&ZvepsInfo::reason, facts.why->reason);
            std::vector<HintText> hints;
            for (const Hint& hint : facts.why->hints) hints.push_back({hint.words, hint.argv});
            block.hints(&ZvepsInfo::hints, &ZvepsInfo::hintCount, std::move(hints));
        }
    }
    // Both outcomes build a JSON object, so this stands outside the readable test; the plain text
    // is built only for a readable file.
    block.text(&ZvepsInfo::json, facts.json);
    if (facts.readable) {
        block.text(&ZvepsInfo::text, facts.text);
        block.text(&ZvepsInfo::road, facts.road);
        // An empty form is not put in the record, so a caller can test the member instead of the
        // length of its text.
        if (!facts.form.empty()) block.text(&ZvepsInfo::form, facts.form);
        if (!facts.postScriptRoad.empty()) {
            block.text(&ZvepsInfo::postScriptRoad, facts.postScriptRoad);
        }
    }
    return block.make();
}

}  // namespace

}  // namespace zveps

extern "C" {

// A file that can't be read still gives a record, with readable 0 and the error. A throw while the
// record is made gives null.
ZvepsInfo* zvepsInfo(ZvepsHost* host, const char* path, const ZvepsOptions* options) {
    return zveps::guarded<ZvepsInfo*>(
        nullptr, [&] { return zveps::recordOf(zveps::factsOf(host, path, options)); });
}

// Null is accepted, since free ignores it.
void zvepsFreeInfo(ZvepsInfo* info) { std::free(info); }

char* zvepsInfoJson(ZvepsHost* host, const char* path, const ZvepsOptions* options) {
    // Does the whole examination, as zvepsInfo does, and keeps only the JSON of it.
    return zveps::guarded<char*>(
        nullptr, [&] { return zveps::copyText(zveps::factsOf(host, path, options).json); });
}

// Needs no host and opens no file: the object is built from the two strings, with null taken as
// empty.
char* zvepsFailureJson(const char* file, const char* error) {
    return zveps::guarded<char*>(nullptr, [&] {
        return zveps::copyText(
            zveps::failureJson(file != nullptr ? file : "", error != nullptr ? error : ""));
    });
}

}  // extern "C"
