// zvepsConvert: many files at once, on several threads. The module keeps
// no state between calls and takes no locks, so each file is simply its own
// calls on whichever thread takes it.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zveps.h>

#include "guarded.h"
#include "host_state.h"
#include "input_file.h"
#include "load_into_file.h"
#include "postscript_section.h"
#include "producers_road.h"
#include "record_block.h"
#include "result_record.h"
#include "save_job.h"
#include "spooled_input.h"
#include "thread_placement.h"

namespace zveps {

namespace {

// More threads than this only queue on the machine's cores.
constexpr int32_t kMaxJobs = 256;
// Permissions of an output folder convert makes, before the mask.
constexpr mode_t kFolderPermissions = 0777;

struct Task {
    std::string input;
    std::string output;
    ZvepsResult* result = nullptr;
};

std::string stemOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

const char* extensionOfOption(int32_t format) {
    switch (format) {
        case ZVEPS_FILE_PNG:
            return "png";
        case ZVEPS_FILE_PBM:
            return "pbm";
        case ZVEPS_FILE_PGM:
            return "pgm";
        case ZVEPS_FILE_PPM:
            return "ppm";
        case ZVEPS_FILE_PAM:
            return "pam";
        case ZVEPS_FILE_EPS:
            return "eps";
        default:
            return nullptr;
    }
}

// Converts one file: saved as EPS for ZVEPS_FILE_EPS, else loaded.
ZvepsResult* convertOne(const ModuleBinding& module, const Task& task,
                        const ZvepsOptions& options) {
    const ResultFacts result{task.input, task.output};
    LoadSettings settings = settingsOf(options);
    // Progress counts files, not a file's rows.
    settings.progress = {};
    Failure failure;
    if (options.format == ZVEPS_FILE_EPS) {
        if (!saveAsEps(module, task.input, task.output, settings, failure)) {
            return result.failed(failure);
        }
        return result.done();
    }
    SpooledInput spool;
    std::string path;
    std::string error;
    if (!prepareInput(task.input, spool, path, error)) return result.failed({task.input, error});
    // The section is shown on this thread alone, for this file.
    std::optional<PostScriptSection> section;
    settings.sectionShown = options.postScript != 0 && showPostScript(section, path);
    settings.format = formatOfOption(options.format, task.output);
    const std::unique_ptr<PictureOutput> target = fileOutput(task.output, settings);
    LoadSummary loaded;
    if (!loadInto(Examined{module, path, settings.sectionShown, producersSectionRoad, task.output,
                           path != task.input},
                  settings, *target, loaded, failure)) {
        if (failure.file == path) failure.file = task.input;
        return result.failed(failure);
    }
    ResultFacts done = result;
    done.loaded = loaded;
    done.fromSection = settings.sectionShown;
    return done.done();
}

// One file's conversion, with every exception caught: one leaving a worker
// thread would end the program at once, with no destructor to remove the
// temporary files. Null when not even the record of the failure can be made.
ZvepsResult* convertGuarded(const ModuleBinding& module, const Task& task,
                            const ZvepsOptions& options) noexcept {
    const char* why = "out of memory";
    try {
        return convertOne(module, task, options);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& thrown) {
        why = thrown.what();
    } catch (...) {
        why = "failed";
    }
    try {
        return ResultFacts{task.input, task.output}.failed({task.input, why});
    } catch (...) {
        return nullptr;
    }
}

// Whether a file failed for want of memory, which another try may not
// lack: the module's status, the kernel's open (its handle and buffer), or
// memory the host or a writer could not get.
bool ranShortOfMemory(const ZvepsResult* result) {
    if (result == nullptr) return true;
    if (result->ok != 0) return false;
    if (result->status == ZvStatusNoMemory || result->status == ZvStatusNotOpened) return true;
    // The host's own words, the system's and libpng's ("insufficient
    // memory", "Out of memory") all name it.
    const std::string_view reason = result->reason != nullptr ? result->reason : "";
    return reason.find("memory") != std::string_view::npos;
}

// Calls the caller's callback. Whatever it throws (a C++ caller's, out of
// memory as it prints) is dropped: it would otherwise leave a worker thread
// and end the program with the temporary files in place.
template <typename Call>
void tell(Call&& call) noexcept {
    try {
        std::forward<Call>(call)();
    } catch (...) {
    }
}

// Makes the folder dir and those missing above it, as the creation mask
// allows.
bool makeFolders(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), kFolderPermissions) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Why the output folder cannot take the files, or empty; a missing folder
// is made.
std::string folderError(const std::string& dir) {
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT || !makeFolders(dir) || stat(dir.c_str(), &info) != 0) {
            return dir + ": cannot make the folder: " + std::strerror(errno);
        }
    }
    if (!S_ISDIR(info.st_mode)) return dir + ": not a folder";
    return {};
}

// A folder among the inputs, named in words, or empty.
std::string folderAmongInputs(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        struct stat info {};
        if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string words = input;
            words += ": is a folder; convert takes files, such as ";
            words += input;
            return words + "/*.eps";
        }
    }
    return {};
}

ZvepsBatch* batchOf(std::vector<Task>& tasks, int64_t failed, const std::string& error,
                    bool usage = false) {
    const std::size_t bytes =
        sizeof(ZvepsBatch) + tasks.size() * sizeof(ZvepsResult*) + error.size() + 1;
    auto* base = static_cast<char*>(std::malloc(bytes));
    if (base == nullptr) {
        for (Task& task : tasks) std::free(task.result);
        return nullptr;
    }
    auto* batch = new (base) ZvepsBatch{};
    auto** results = reinterpret_cast<ZvepsResult**>(base + sizeof(ZvepsBatch));
    for (std::size_t i = 0; i < tasks.size(); ++i) results[i] = tasks[i].result;
    char* text = base + sizeof(ZvepsBatch) + tasks.size() * sizeof(ZvepsResult*);
    std::memcpy(text, error.c_str(), error.size() + 1);
    batch->count = tasks.size();
    batch->results = results;
    batch->failed = failed;
    batch->converted = static_cast<int64_t>(tasks.size()) - failed;
    batch->error = error.empty() ? nullptr : text;
    batch->usage = usage ? 1 : 0;
    return batch;
}

ZvepsBatch* convertAll(ZvepsHost* host, const std::vector<std::string>& inputs, std::string dir,
                       const ZvepsOptions& options, ZvepsFileDone done, void* doneContext) {
    std::vector<Task> tasks(inputs.size());
    const char* extension = extensionOfOption(options.format);
    if (host != nullptr && extension != nullptr) {
        if (const std::string folder = folderAmongInputs(inputs); !folder.empty()) {
            return batchOf(tasks, 0, folder, true);
        }
    }
    std::string error = host == nullptr        ? "no module bound: zvepsOpen failed"
                        : extension == nullptr ? "no format to convert to"
                                               : folderError(dir);
    if (!error.empty()) return batchOf(tasks, static_cast<int64_t>(tasks.size()), error);
    if (dir.back() != '/') dir += '/';

    // Two inputs that would become one output name: the second is refused
    // rather than overwriting the first.
    std::set<std::string> outputs;
    std::atomic<int64_t> failed{0};
    std::vector<std::size_t> work;
    const InputFiles inputFiles(inputs);
    std::mutex reportLock;
    auto report = [&](const Task& task) {
        const std::lock_guard<std::mutex> lock(reportLock);
        if (task.result == nullptr || task.result->ok == 0) ++failed;
        if (done != nullptr && task.result != nullptr)
            tell([&] { done(doneContext, task.result); });
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Task& task = tasks[i];
        task.input = inputs[i];
        task.output = dir + stemOf(inputs[i]) + "." + extension;
        const ResultFacts facts{task.input, task.output};
        if (!outputs.insert(task.output).second) {
            task.result = facts.failed({task.input, "another input also becomes " + task.output});
        } else if (const std::string* same = inputFiles.inputAt(task.output)) {
            task.result = facts.failed({task.output, "is the same file as the input " + *same +
                                                         ", so nothing was written"});
        } else {
            work.push_back(i);
            continue;
        }
        report(task);
    }

    std::atomic<std::size_t> next{0};
    int64_t converted = 0;
    // Files that ran short of memory, tried again alone once the others end.
    // Its room is taken here: a worker that ran short could not grow it,
    // and an exception out of a worker ends the program with the temporary
    // files in place.
    std::vector<std::size_t> shortOfMemory;
    shortOfMemory.reserve(work.size());
    auto finish = [&](const Task& task) {
        report(task);
        const std::lock_guard<std::mutex> lock(reportLock);
        ++converted;
        if (options.progress != nullptr) {
            tell([&] {
                options.progress(options.progressContext, converted,
                                 static_cast<int64_t>(work.size()));
            });
        }
    };
    auto worker = [&] {
        for (std::size_t at = next++; at < work.size(); at = next++) {
            Task& task = tasks[work[at]];
            task.result = convertGuarded(host->module, task, options);
            if (ranShortOfMemory(task.result)) {
                const std::lock_guard<std::mutex> lock(reportLock);
                shortOfMemory.push_back(work[at]);
                continue;
            }
            finish(task);
        }
    };
    const unsigned cores = std::thread::hardware_concurrency();
    const int32_t jobs = options.jobs > 0 ? std::min(options.jobs, kMaxJobs)
                                          : static_cast<int32_t>(cores == 0 ? 1 : cores);
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), work.size());
    std::vector<std::thread> pool;
    const int programCpu = currentProcessor();
    try {
        pool.reserve(threads);
        for (std::size_t t = 1; t < threads; ++t) {
            pool.emplace_back([&worker, programCpu, t] {
                spreadThread(programCpu, t);
                worker();
            });
        }
    } catch (const std::exception&) {
        // A thread the system cannot start (no memory for its stack under
        // an address-space limit, or no more threads) leaves its files to
        // the workers that did start, this one among them.
    }
    worker();
    for (std::thread& thread : pool) thread.join();
    // The threads that ran at once shared the memory such a file lacked:
    // alone, after them, it may have what it needs.
    for (const std::size_t index : shortOfMemory) {
        Task& task = tasks[index];
        if (!pool.empty()) {
            std::free(task.result);
            task.result = convertGuarded(host->module, task, options);
        }
        finish(task);
    }
    return batchOf(tasks, failed, {});
}

}  // namespace

}  // namespace zveps

extern "C" {

ZvepsBatch* zvepsConvert(ZvepsHost* host, const char* const* inputs, size_t count,
                         const char* outputDirectory, const ZvepsOptions* options,
                         ZvepsFileDone done, void* doneContext) {
    return zveps::guarded<ZvepsBatch*>(nullptr, [&] {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i)
            names.emplace_back(inputs[i] != nullptr ? inputs[i] : "");
        return zveps::convertAll(host, names, outputDirectory != nullptr ? outputDirectory : "",
                                 zveps::effectiveOptions(options), done, doneContext);
    });
}

void zvepsFreeBatch(ZvepsBatch* batch) {
    if (batch == nullptr) return;
    for (std::size_t i = 0; i < batch->count; ++i) std::free(batch->results[i]);
    std::free(batch);
}

}  // extern "C"
