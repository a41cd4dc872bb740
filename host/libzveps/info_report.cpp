/*
 * Examines one input file and tells what it holds, as separate facts, as lines of text and as a
 * JSON object, all gathered in a single InfoFacts. describeFile leads: it prepares the input, has
 * it examined, and then ends in describeReadable for a file that can be read or in failed for one
 * that can't. The producers' road may take over from the module on the way, through
 * describeProducers. The JSON is built by appending, so the helpers must run in the order of its
 * members, and each leaves the object open for the next until the last brace is added.
 */
#include "info_report.h"

#include <cstring>

#include "failure.h"
#include "file_examination.h"
#include "input_file.h"
#include "json_text.h"
#include "load_into_file.h"
#include "postscript_section.h"
#include "producers_road.h"
#include "spooled_input.h"
#include "status_text.h"

namespace zveps {

namespace {

const char* formatName(int32_t format) {
    switch (format) {
        case EpsFormatRaster:
            return "PostScript raster";
        case EpsFormatTiffPreview:
            return "TIFF preview";
        case EpsFormatWmfPreview:
            return "WMF preview";
        default:
            return "unknown";
    }
}

// The section used and how the preview's pixels cover the PostScript's
// bounding box: the lines and the members "preview" and "boundingBox".
void describePreview(const std::string& path, InfoFacts& facts) {
    // facts.header must be set and the format must have a preview kind; describeReadable calls
    // this only when both hold.
    const FileInfo& info = facts.info;
    const char* kind = previewKind(info.format);
    const Section section = previewSection(*facts.header, info.format);
    facts.section = section;
    const std::string pixels = std::to_string(info.width) + " x " + std::to_string(info.height);
    facts.text += "  preview:         " + std::string(kind) + " section, " +
                  std::to_string(section.length) + " bytes at byte " +
                  std::to_string(section.offset) + ", " + pixels + " pixels\n";
    facts.json += ", \"preview\": {\"kind\": " + jsonString(kind) +
                  ", \"format\": " + std::to_string(info.format) +
                  ", \"offset\": " + std::to_string(section.offset) +
                  ", \"length\": " + std::to_string(section.length) +
                  ", \"width\": " + std::to_string(info.width) +
                  ", \"height\": " + std::to_string(info.height) + "}";

    const BinaryHeader& header = *facts.header;
    // Without a box there is nothing to scale against, so facts.scale stays empty and the JSON
    // says null for the whole boundingBox member.
    facts.box = findBoundingBox(path, header);
    if (!facts.box) {
        facts.text += "  bounding box:    no readable %%BoundingBox in the PostScript section (" +
                      std::to_string(header.postScriptLength) + " bytes at byte " +
                      std::to_string(header.postScriptOffset) + ")\n";
        facts.json += ", \"boundingBox\": null";
        return;
    }
    const BoundingBox& box = *facts.box;
    facts.text += "  bounding box:    " + shortNumber(box.llx) + " " + shortNumber(box.lly) + " " +
                  shortNumber(box.urx) + " " + shortNumber(box.ury) + ", " +
                  shortNumber(box.width()) + " x " + shortNumber(box.height()) + " points\n";
    // The boundingBox object is left open here because pixelsPerPoint and dpi are members of it.
    // Each of the two ways out below must close it.
    facts.json += ", \"boundingBox\": {\"llx\": " + shortNumber(box.llx) +
                  ", \"lly\": " + shortNumber(box.lly) + ", \"urx\": " + shortNumber(box.urx) +
                  ", \"ury\": " + shortNumber(box.ury) +
                  ", \"width\": " + shortNumber(box.width()) +
                  ", \"height\": " + shortNumber(box.height());
    facts.scale = previewScale(box, info.width, info.height);
    if (!facts.scale) {
        facts.text += "  preview scale:   none: the bounding box has no area\n";
        facts.json += ", \"pixelsPerPoint\": null, \"dpi\": null}";
        return;
    }
    const PreviewScale& scale = *facts.scale;
    // Only the value across chooses the word: 1 gives "1 pixel per point across", while 2 or 0.5
    // gives "pixels".
    const char* unit = scale.pixelsPerPointX == 1 ? " pixel" : " pixels";
    facts.text += "  preview scale:   " + shortNumber(scale.pixelsPerPointX) + unit +
                  " per point across and " + shortNumber(scale.pixelsPerPointY) + " down, " +
                  shortNumber(scale.dpiX()) + " x " + shortNumber(scale.dpiY()) + " dpi\n";
    // Of the two closing braces at the end, the first ends dpi and the second ends boundingBox.
    facts.json += ", \"pixelsPerPoint\": {\"x\": " + shortNumber(scale.pixelsPerPointX) +
                  ", \"y\": " + shortNumber(scale.pixelsPerPointY) +
                  "}, \"dpi\": {\"x\": " + shortNumber(scale.dpiX()) +
                  ", \"y\": " + shortNumber(scale.dpiY()) + "}}";
}

// Whether the PostScript section holds a raster the module reads, which
// --postscript would load instead: the line and the member "postScript".
void describePostScript(const Examined& file, InfoFacts& facts) {
    // Kept in the facts whatever its status, since the record's layout later tests that status to
    // choose between raster, producers' look and reason.
    facts.postScript = sectionRaster(file, *facts.header);
    const SectionRaster& raster = *facts.postScript;
    if (raster.status == ZvStatusOk) {
        const FileInfo& found = raster.info;
        facts.text += "  PostScript:      a raster the module reads, " +
                      std::to_string(found.width) + " x " + std::to_string(found.height) + ", " +
                      std::to_string(found.bitsPerPixel) +
                      " bits per pixel (load it with --postscript)\n";
        facts.json +=
            ", \"postScript\": {\"raster\": true, \"width\": " + std::to_string(found.width) +
            ", \"height\": " + std::to_string(found.height) +
            ", \"bitsPerPixel\": " + std::to_string(found.bitsPerPixel) + ", \"road\": \"module\"}";
        // Set only where a raster was found, here or by the producers below, so an empty
        // postScriptRoad means that neither road reads the section.
        facts.postScriptRoad = roadName(Road::Module);
        return;
    }
    // A section the producers' road reads, as load --postscript would.
    if (raster.status == ZvStatusNotRecognised) {
        // This object is not used by name again; it has to stand while the look below runs. The
        // Examined made there says true in its third field, the one describeFile fills with its
        // own shown flag.
        const PostScriptSection shown(file.path, facts.header->postScriptOffset,
                                      facts.header->postScriptLength);
        const ProducersLook look = lookWithProducers(Examined{file.module, file.path, true});
        // Only a readable answer counts. A refusal falls through like an unrecognised section, and
        // the module's reason is the one reported.
        if (look.answer == ProducersLook::Answer::Readable) {
            facts.postScriptRoad = roadName(Road::Producers);
            facts.postScriptProducers = look;
            facts.text += "  PostScript:      a raster the producers' road reads (" + look.form +
                          "), " + std::to_string(look.width) + " x " + std::to_string(look.height) +
                          ", " + std::to_string(look.bitsPerPixel) +
                          " bits per pixel (load it with --postscript)\n";
            facts.json +=
                ", \"postScript\": {\"raster\": true, \"width\": " + std::to_string(look.width) +
                ", \"height\": " + std::to_string(look.height) +
                ", \"bitsPerPixel\": " + std::to_string(look.bitsPerPixel) +
                ", \"road\": \"producers\", \"form\": " + jsonString(look.form) + "}";
            return;
        }
    }
    // A diagnosis made for this section is preferred; the general words for the status serve when
    // there is none.
    facts.postScriptReason = raster.why ? raster.why->reason : statusReason(raster.status);
    facts.text += "  PostScript:      no raster the module reads: " + facts.postScriptReason + "\n";
    facts.json +=
        ", \"postScript\": {\"raster\": false, \"reason\": " + jsonString(facts.postScriptReason) +
        "}";
}

// The object of a file that failed: the file, the error line's reason, the
// module's status (null when the module was never asked), and for a file
// that looks like EPS why, and what to do (hint null where there is no way
// forward), the hints' commands also as argument lists, one a hint (empty
// for a hint that names no command), for a program to run as they are.
void failed(InfoFacts& facts, std::string error) {
    // Status, moduleAsked and why must be set before this call, as the object is written from
    // them. The JSON is assigned and not appended, so it replaces whatever was there, and the
    // object is complete on return. readable is left alone.
    facts.error = std::move(error);
    facts.json =
        "{\"file\": " + jsonString(facts.file) + ", \"error\": " + jsonString(facts.error) +
        ", \"status\": " + (facts.moduleAsked ? std::to_string(facts.status) : std::string("null"));
    // Without a diagnosis the members reason, hint and hintCommands are left out altogether; they
    // are not written as null.
    if (facts.why) {
        facts.json +=
            ", \"reason\": " + jsonString(facts.why->reason) + ", \"hint\": " +
            (facts.why->hints.empty() ? std::string("null") : jsonString(facts.why->hint()));
        // One inner list for each hint, in the hints' order, so that positions match. A first hint
        // with the arguments a and b and a second with none give [["a", "b"], []].
        facts.json += ", \"hintCommands\": [";
        for (std::size_t i = 0; i < facts.why->hints.size(); ++i) {
            facts.json += i == 0 ? "[" : ", [";
            const std::vector<std::string>& argv = facts.why->hints[i].argv;
            for (std::size_t a = 0; a < argv.size(); ++a) {
                facts.json += (a == 0 ? "" : ", ") + jsonString(argv[a]);
            }
            facts.json += "]";
        }
        facts.json += "]";
    }
    facts.json += "}";
}

// Expects info and compression to be filled already. road and form are filled beforehand only by
// describeProducers; when road is empty it is chosen here.
void describeReadable(const Examined& file, InfoFacts& facts) {
    const FileInfo& info = facts.info;
    facts.readable = true;
    // The header is the switch for everything about previews: when it is absent, because the
    // format has no preview or the header can't be read, the two describing calls below are
    // skipped.
    facts.header = previewKind(info.format) != nullptr ? readBinaryHeader(file.path) : std::nullopt;
    facts.text = facts.file + "\n";
    facts.text += "  format:          " + std::to_string(info.format) + " (" +
                  formatName(info.format) + ")\n";
    facts.text += "  width:           " + std::to_string(info.width) + "\n";
    facts.text += "  height:          " + std::to_string(info.height) + "\n";
    facts.text += "  bits per pixel:  " + std::to_string(info.bitsPerPixel) + "\n";
    facts.text += "  image size:      " + std::to_string(info.imageSize) + "\n";
    facts.text += "  compression:     " + facts.compression + "\n";
    facts.json = "{\"file\": " + jsonString(facts.file) +
                 ", \"format\": " + std::to_string(info.format) +
                 ", \"width\": " + std::to_string(info.width) +
                 ", \"height\": " + std::to_string(info.height) +
                 ", \"bitsPerPixel\": " + std::to_string(info.bitsPerPixel) +
                 ", \"imageSize\": " + std::to_string(info.imageSize) +
                 ", \"compression\": " + jsonString(facts.compression);
    // A road already set is the producers' and must stand. Otherwise a binary header means the
    // preview was read, and no header means the module read the file as it is.
    if (facts.road.empty()) facts.road = facts.header ? "preview" : "module";
    facts.text +=
        "  road:            " + facts.road + (facts.form.empty() ? "" : ": " + facts.form) + "\n";
    facts.json += ", \"road\": " + jsonString(facts.road);
    if (!facts.form.empty()) facts.json += ", \"form\": " + jsonString(facts.form);
    if (facts.header) {
        // The preview comes first, so its members stand before postScript in the object that is
        // closed just after.
        describePreview(file.path, facts);
        describePostScript(file, facts);
    }
    facts.json += "}";
}

// PostScript as the producers' road reads it. False when that road does
// not recognise it, and the module's reason stands.
bool describeProducers(const Examined& file, const ProducersLook& look, InfoFacts& facts) {
    // Nothing in the facts has been touched yet, so the caller can go on with the module's status
    // and make its own diagnosis.
    if (look.answer == ProducersLook::Answer::NotRecognised) return false;
    if (look.answer == ProducersLook::Answer::Refused) {
        // The module's status is replaced by this road's, and why is set before failed, which
        // writes both into the JSON. The answer is true although the file failed, because the
        // facts are finished.
        facts.status = look.failure.status;
        facts.why = look.why;
        failed(facts, look.failure.reason);
        return true;
    }
    facts.status = ZvStatusOk;
    // Emptied first, so that no field of the module's own reading is left among the producers'
    // values.
    facts.info = FileInfo{};
    facts.info.format = EpsFormatRaster;
    facts.info.width = look.width;
    facts.info.height = look.height;
    facts.info.bitsPerPixel = look.bitsPerPixel;
    facts.info.imageSize = look.imageSize;
    // This goes into the facts and not into info.compression, which stays empty; the text and the
    // JSON both read it from the facts.
    facts.compression = look.samplesBy;
    facts.road = roadName(Road::Producers);
    facts.form = look.form;
    // road and form have to be set before this call, or the file would be reported as read by the
    // module.
    describeReadable(file, facts);
    return true;
}

}  // namespace

std::string failureJson(const std::string& file, const std::string& error) {
    // Fresh facts have no diagnosis, so the object holds only file, error and status.
    InfoFacts facts;
    facts.file = file;
    failed(facts, error);
    return facts.json;
}

// Each return gives finished facts: either describeReadable or failed has run last. A failure is
// told in the facts, with readable unset, and not by a special return value.
InfoFacts describeFile(const ModuleBinding* module, const std::string& moduleError,
                       const std::string& operand, bool postScript, uint32_t readBuffer) {
    InfoFacts facts;
    facts.file = operand;
    // Set before the first return, so that failures carry the shown name too.
    facts.shownName = displayName(operand, "standard input");
    if (module == nullptr) {
        failed(facts, moduleError);
        return facts;
    }
    // Lives until the function returns, past the last reading through path, which prepareInput may
    // set to something other than the operand.
    SpooledInput spool;
    std::string path;
    std::string error;
    if (!prepareInput(operand, spool, path, error)) {
        failed(facts, error);
        return facts;
    }
    std::optional<PostScriptSection> section;
    // showPostScript runs only when it was asked for. section is declared outside the condition so
    // that it outlasts the examination and the diagnoses that read through file.
    const bool shown = postScript && showPostScript(section, path);
    const Examined file{*module, path, shown, producersSectionRoad, {}, path != operand};
    // From here on a failure prints the status as a number; the two returns above leave it null.
    facts.moduleAsked = true;
    const Examination seen = examineFile(file, readBuffer, Readings::AtOnce);
    facts.status = seen.status;
    facts.info = seen.info;
    if (facts.status != ZvStatusOk) {
        // Only an unrecognised file is offered to the producers' road. When describeProducers
        // returns true the facts are complete, readable or refused, and nothing more may be added.
        if (facts.status == ZvStatusNotRecognised && seen.producers &&
            describeProducers(file, *seen.producers, facts)) {
            return facts;
        }
        // The module gave no usable info for this file, so the diagnosis gets null in its place;
        // the later call, for a raster whose samples fail, passes the info.
        facts.why = diagnoseFile(file, facts.status, nullptr);
        failed(facts, explainStatus(facts.status, path, facts.why));
        return facts;
    }
    // The text may come from a sibling filter: it is read only within its field.
    const FileInfo& info = facts.info;
    // A field filled to its last byte has no terminator, and strnlen then stops at the field's
    // size. This comes before the raster branch because describeProducers puts its own value over
    // it.
    facts.compression =
        std::string(info.compression, strnlen(info.compression, sizeof info.compression));
    // The statement reader's rules may take a raster's statement where the
    // program has none, and the load then fails: a raster is readable only
    // when the start of its samples loads.
    if (info.format == EpsFormatRaster) {
        const RasterProbe& probe = seen.probe;
        // As a load does: a raster the module takes from other text is the
        // producers' road's.
        if (seen.producers && producersTakeOver(*seen.producers, probe.status)) {
            describeProducers(file, *seen.producers, facts);
            return facts;
        }
        if (probe.status != ZvStatusOk) {
            const int32_t start = probe.status;
            // The examination itself gave ok, so the status of the failed load takes its place;
            // info keeps the size and format that were read.
            facts.status = start;
            facts.why = diagnoseFile(file, start, &info);
            if (facts.why) {
                failed(facts, explainStatus(start, path, facts.why));
                return facts;
            }
            // Reached only when diagnoseFile found nothing, so the reason is made from the load's
            // own status and the facts of the raster.
            std::string reason = loadFailureReason(start, path, info, readBuffer);
            if (start == ZvStatusTruncated) {
                // The count of digits is used only when the probe has one. With 200 digits wanted
                // for 10 x 10 pixels at 8 bits, the text names all of these numbers; with 0 it
                // says only that the start does not load.
                facts.why = Diagnosis{
                    ZVEPS_REASON_SAMPLES_DO_NOT_DECODE,
                    probe.digitsWanted != 0
                        ? "the text after the raster's statement is shorter than the " +
                              std::to_string(probe.digitsWanted) + " hex digits of its " +
                              std::to_string(info.width) + " x " + std::to_string(info.height) +
                              " pixels at " + std::to_string(info.bitsPerPixel) + " bits"
                        : std::string("the start of its samples does not load"),
                    hintsFor(file)};
                // The hint is read back from the diagnosis just made, so the assignment has to
                // come first. The error line then ends with the same advice that the JSON gives as
                // hint.
                reason += "; " + facts.why->hint();
            }
            failed(facts, reason);
            return facts;
        }
    }
    // Formats other than the raster come here without a look at the probe; a raster comes here
    // only when its probe was ok and the producers did not take over.
    describeReadable(file, facts);
    return facts;
}

}  // namespace zveps
