// zvepsSaveFile and zvepsSaveRows: an image file or the caller's rows saved
// as EPS.
#include <cstdlib>
#include <optional>

#include <zvfeps/zveps.h>

#include "guarded.h"
#include "host_state.h"
#include "image_output.h"
#include "input_file.h"
#include "result_record.h"
#include "save_job.h"

namespace zveps {

namespace {

// The refusal of an output that is one of the inputs, or null.
std::optional<Failure> sameFile(const std::string& input, const std::string& output) {
    // Has to be asked before anything is written: an output that is the input would be overwritten
    // while its picture is still wanted. The file reported is the output, with the input it
    // matches named in the reason.
    const InputFiles inputs({input});
    const std::string* same = inputs.inputAt(output);
    if (same == nullptr) return std::nullopt;
    return Failure{output, "is the same file as the input " + *same + ", so nothing was written"};
}

}  // namespace

}  // namespace zveps

extern "C" {

// Null paths are taken as empty texts, and every refusal comes back as a record rather than as a
// bare null. The checks run from the cheapest on, and saveAsEps is reached only when they have all
// passed.
ZvepsResult* zvepsSaveFile(ZvepsHost* host, const char* input, const char* output,
                           const ZvepsOptions* options) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] {
        const std::string in = input != nullptr ? input : "";
        const std::string out = output != nullptr ? output : "";
        const zveps::ResultFacts result{in, out};
        // Comes before any use of host->module, which a null host could not give.
        if (host == nullptr) return result.failed({in, "no module bound: zvepsOpen failed"});
        if (const std::optional<zveps::Failure> same = zveps::sameFile(in, out)) {
            return result.failed(*same);
        }
        const zveps::LoadSettings settings = zveps::settingsOf(zveps::effectiveOptions(options));
        zveps::Failure failure;
        if (!zveps::saveAsEps(host->module, in, out, settings, failure)) {
            return result.failed(failure);
        }
        // No LoadSummary is set for a save, so the record holds the two names and ok, with a zero
        // shape.
        return result.done();
    });
}

// The picture has no file here, so the record's input is empty and the refusals below name "the
// caller's rows" where a file would stand. For the same reason there is no check of the output
// against an input.
ZvepsResult* zvepsSaveRows(ZvepsHost* host, const ZvepsShape* shape, const ZvepsRowSource* source,
                           const char* output, const ZvepsOptions* options) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] {
        const std::string out = output != nullptr ? output : "";
        const zveps::ResultFacts result{{}, out};
        if (host == nullptr) {
            return result.failed({"the caller's rows", "no module bound: zvepsOpen failed"});
        }
        // The null tests stand first so that shape->layout is read only through a real pointer.
        // The range test takes in both ends and relies on the public layouts being numbered
        // without gaps from grey to CMYK; a layout added outside that range is refused until this
        // line changes.
        if (shape == nullptr || source == nullptr || shape->layout < ZVEPS_LAYOUT_GREY ||
            shape->layout > ZVEPS_LAYOUT_CMYK) {
            return result.failed({"the caller's rows",
                                  "no picture: a shape of a known layout "
                                  "and a source of rows are wanted"});
        }
        // layoutOfPublic sees only layouts that passed the range test above. Width and height go
        // on as the caller gave them.
        const zveps::ImageShape picture{shape->width, shape->height,
                                        zveps::layoutOfPublic(shape->layout)};
        const zveps::LoadSettings settings = zveps::settingsOf(zveps::effectiveOptions(options));
        zveps::Failure failure;
        if (!zveps::saveRowsAsEps(host->module, picture, *source, out, settings, failure)) {
            return result.failed(failure);
        }
        return result.done();
    });
}

// Releases the results of loads and saves alike, since both are built by RecordBlock as one malloc
// block with their texts inside.
void zvepsFreeResult(ZvepsResult* result) { std::free(result); }

}  // extern "C"
