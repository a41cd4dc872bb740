// zveps convert: many files at once, on several threads. The module keeps
// no state between calls and takes no locks, so each file is simply its own
// calls on whichever thread takes it.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "image_io.h"
#include "input_file.h"
#include "load_into_file.h"
#include "output_file.h"
#include "postscript_section.h"
#include "save_job.h"
#include "shared_options.h"

namespace zveps {

namespace {

// More threads than this only queue on the machine's cores.
constexpr int64_t kMaxJobs = 256;

constexpr const char* kConvertHelp =
    "Usage: zveps convert [OPTIONS] --to FMT -o DIR IN...\n"
    "\n"
    "Converts many files at once into DIR, each under its own name with the\n"
    "new extension. --to eps saves PNG and netpbm images as EPS; --to png,\n"
    "pgm, ppm, pbm or pam loads files that the module reads, as load writes\n"
    "them. Files are converted on several threads, each file by its own calls\n"
    "into the module. A file that fails is reported and the others go on; the\n"
    "exit status is then 1. An output that is the same file as an input is\n"
    "refused. The run ends with one line on standard error, \"12 converted, 1\n"
    "failed\", unless --quiet. An interrupted run (SIGINT, SIGTERM, SIGHUP)\n"
    "leaves the files it finished and no temporary file.\n"
    "\n"
    "Options:\n"
    "  -t, --to FMT           png, pgm, ppm, pbm, pam or eps\n"
    "  -o, --output-dir DIR   where the converted files go (it must exist)\n"
    "  -j, --jobs N           files converted at once (default: the cores)\n"
    "      --keep-partial     keep what a failed file had written\n"
    "      --postscript       load binary-header files from their PostScript section\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "      --max-pixels N     the most pixels of a preview or of a picture held whole\n"
    "                         (default 268435456)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each file\n"
    "  -h, --help             this help\n";

struct Task {
    std::string input;
    std::string output;
};

std::string stemOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// Converts one file: saved as EPS when format is empty, else loaded into
// format.
bool convertOne(const ModuleBinding& module, const Task& task, std::optional<FileFormat> format,
                uint32_t readBuffer, bool postScript, Failure& failure) {
    if (!format) return saveAsEps(module, task.input, task.output, false, failure);
    SpooledInput spool;
    std::string path;
    std::string error;
    if (!prepareInput(task.input, spool, path, error)) {
        failure = {task.input, error};
        return false;
    }
    // The section is shown on this thread alone, for this file.
    std::optional<PostScriptSection> section;
    if (postScript) showPostScript(section, path);
    LoadSummary loaded;
    const bool done =
        loadIntoFile(module, path, readBuffer, format, task.output, false, false, loaded, failure);
    if (!done && failure.file == path) failure.file = task.input;
    return done;
}

// A new thread starts on the processor of the thread that made it, and the
// system moves it off only after longer than a file takes to convert, so
// that two workers would share one processor for most of their work. Each
// worker therefore moves itself once to a processor of its own, the worker-th
// after the program's own, and then lets the system place it again as it will.
void spreadWorker(int programCpu, std::size_t worker) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (programCpu < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count < 2) return;
    int steps = static_cast<int>(worker % static_cast<std::size_t>(count));
    int cpu = programCpu;
    while (steps > 0) {
        cpu = (cpu + 1) % CPU_SETSIZE;
        if (CPU_ISSET(cpu, &allowed)) --steps;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}

}  // namespace

int runConvert(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"to", 't', true},
                                               {"output-dir", 'o', true},
                                               {"jobs", 'j', true},
                                               {"keep-partial", 0, false},
                                               {"postscript", 0, false},
                                               kReadBufferOption,
                                               kMaxPixelsOption});
    if (printHelpIfAsked(parsed, kConvertHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    applyPixelLimit(parsed);
    keepPartialOutput(parsed.has("keep-partial"));
    if (!parsed.has("to")) throw UsageError("wants --to png, pgm, ppm, pbm, pam or eps");
    if (!parsed.has("output-dir")) throw UsageError("wants -o DIR");
    if (parsed.operands.empty()) throw UsageError("wants at least one IN");
    const std::string to = parsed.value("to");
    const std::optional<FileFormat> format = formatOfWord(to);
    if (!format && to != "eps") {
        throw UsageError("--to wants png, pgm, ppm, pbm, pam or eps, not " + to);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    const auto jobs = parsed.has("jobs") ? parseCount(parsed.value("jobs"), "jobs", 1, kMaxJobs)
                                         : static_cast<int64_t>(cores == 0 ? 1 : cores);
    const uint32_t readBuffer = readBufferOption(parsed);
    for (const std::string& input : parsed.operands) {
        if (input == "-") throw UsageError("takes no \"-\": every file needs a name");
    }

    std::string dir = parsed.value("output-dir");
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) {
        printError(dir, errno == ENOENT ? "no such folder" : std::strerror(errno));
        return kExitFileError;
    }
    if (!S_ISDIR(info.st_mode)) {
        printError(dir, "not a folder");
        return kExitFileError;
    }
    if (dir.back() != '/') dir += '/';
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;

    // Two inputs that would become one output name: the second is refused
    // rather than overwriting the first.
    std::vector<Task> tasks;
    std::set<std::string> outputs;
    std::atomic<int64_t> failed{0};
    const InputFiles inputFiles(parsed.operands);
    for (const std::string& input : parsed.operands) {
        std::string output = dir;
        output += stemOf(input);
        output += ".";
        output += to;
        if (!outputs.insert(output).second) {
            printError(input, "another input also becomes " + output);
            ++failed;
            continue;
        }
        if (outputIsAnInput(inputFiles, output)) {
            ++failed;
            continue;
        }
        tasks.push_back({input, output});
    }

    std::atomic<std::size_t> next{0};
    std::mutex progressLock;
    Progress progress("convert", static_cast<int64_t>(tasks.size()), "files");
    int64_t done = 0;
    auto work = [&] {
        for (std::size_t i = next++; i < tasks.size(); i = next++) {
            Failure failure;
            bool converted = false;
            // An exception leaving a worker would end the program at once,
            // with no destructor to remove its temporary files.
            try {
                converted = convertOne(*module, tasks[i], format, readBuffer,
                                       parsed.has("postscript"), failure);
            } catch (const std::bad_alloc&) {
                failure = {tasks[i].input, "out of memory"};
            } catch (const std::exception& error) {
                failure = {tasks[i].input, error.what()};
            }
            if (converted) {
                printNote("converted " + tasks[i].input + " into " + tasks[i].output);
            } else {
                printError(failure.file, failure.reason);
                ++failed;
            }
            const std::lock_guard<std::mutex> lock(progressLock);
            progress.update(++done);
        }
    };
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), tasks.size());
    std::vector<std::thread> pool;
    const int programCpu = sched_getcpu();
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back([&work, programCpu, t] {
            spreadWorker(programCpu, t);
            work();
        });
    }
    work();
    for (std::thread& thread : pool) thread.join();
    progress.finish();
    const int64_t failures = failed;
    const auto converted = static_cast<int64_t>(parsed.operands.size()) - failures;
    printSummary(std::to_string(converted) + " converted, " + std::to_string(failures) + " failed");
    return failures > 0 ? kExitFileError : kExitOk;
}

}  // namespace zveps
