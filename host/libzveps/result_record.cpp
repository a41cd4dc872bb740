/*
 * Turns what a call has gathered into the ZvepsResult it hands out, and the public options into
 * the library's own settings. ResultFacts::failed and ResultFacts::done both end in make, which
 * sets numbers straight in the block's record and queues texts. RecordBlock::make then copies
 * everything into one malloc block, so the facts may go away once the call returns.
 */
#include "result_record.h"

#include "eps_diagnosis.h"
#include "output_file.h"
#include "record_block.h"

namespace zveps {

namespace {

// A null failure means the call is done. What is not set here stays zero or null, so a done call
// has a null file and reason, while input and output are present either way, if only as empty
// texts.
ZvepsResult* make(const ResultFacts& facts, const Failure* failure) {
    RecordBlock<ZvepsResult> block;
    ZvepsResult& result = block.record;
    result.ok = failure == nullptr ? 1 : 0;
    block.text(&ZvepsResult::input, facts.input);
    block.text(&ZvepsResult::output, facts.output);
    if (failure != nullptr) {
        result.status = failure->status;
        block.text(&ZvepsResult::file, failure->file);
        block.text(&ZvepsResult::reason, failure->reason);
    }
    // Only a load fills this in. After a save the shape stays all zeros, and road and roadKind
    // stay null.
    if (facts.loaded) {
        const LoadSummary& loaded = *facts.loaded;
        result.shape.width = loaded.width;
        result.shape.height = loaded.height;
        result.shape.bitsPerPixel = loaded.bitsPerPixel;
        result.shape.format = loaded.format;
        block.text(&ZvepsResult::road, loaded.words);
        block.text(&ZvepsResult::roadKind, roadName(loaded.road));
        // Left null, not empty, when there is no form, so a caller can tell by the pointer alone.
        if (!loaded.form.empty()) block.text(&ZvepsResult::form, loaded.form);
    }
    result.fromSection = facts.fromSection ? 1 : 0;
    return block.make();
}

}  // namespace

ZvepsResult* ResultFacts::failed(const Failure& failure) const { return make(*this, &failure); }

ZvepsResult* ResultFacts::done() const { return make(*this, nullptr); }

// Covers only what the options say by themselves. The format, sectionShown and streamRaster depend
// on the call's input and output, so loadWith sets them after this.
LoadSettings settingsOf(const ZvepsOptions& options) {
    LoadSettings settings;
    settings.readBuffer = options.readBuffer;
    settings.plain = options.plain != 0;
    settings.keepPartial = options.keepPartial != 0;
    settings.progress = {options.progress, options.progressContext};
    return settings;
}

std::optional<FileFormat> formatOfOption(int32_t format, const std::string& output) {
    switch (format) {
        case ZVEPS_FILE_PNG:
            return FileFormat::Png;
        case ZVEPS_FILE_PBM:
            return FileFormat::Pbm;
        case ZVEPS_FILE_PGM:
            return FileFormat::Pgm;
        case ZVEPS_FILE_PPM:
            return FileFormat::Ppm;
        case ZVEPS_FILE_PAM:
            return FileFormat::Pam;
        default:
            // Reached for by-name and for any number not listed above. With "out.png" the name
            // decides, while "-" gives none. An explicit format has already returned by now, so
            // PNG to "-" still yields Png.
            if (output.empty() || output == "-" || writtenDirectly(output)) return std::nullopt;
            return formatOfName(output);
    }
}

}  // namespace zveps
