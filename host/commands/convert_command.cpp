// zveps convert: many files at once, on several threads. The module keeps
// no state between calls and takes no locks, so each file is simply its own
// calls on whichever thread takes it.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "image_io.h"
#include "load_into_file.h"
#include "output_file.h"
#include "save_job.h"
#include "shared_options.h"

namespace zveps {

namespace {

// More threads than this only queue on the machine's cores.
constexpr int64_t kMaxJobs = 256;

constexpr const char* kConvertHelp =
    "Usage: zveps convert [OPTIONS] --to png|pgm|eps -o DIR IN...\n"
    "\n"
    "Converts many files at once into DIR, each under its own name with the\n"
    "new extension. --to eps saves PNG and netpbm images as EPS; --to png and\n"
    "--to pgm load files that the module reads. Files are converted on\n"
    "several threads, each file by its own calls into the module. A file that\n"
    "fails is reported and the others go on; the exit status is then 1.\n"
    "\n"
    "Options:\n"
    "  -t, --to FMT           png, pgm or eps\n"
    "  -o, --output-dir DIR   where the converted files go (it must exist)\n"
    "  -j, --jobs N           files converted at once (default: the cores)\n"
    "      --keep-partial     keep what a failed file had written\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each file\n"
    "  -h, --help             this help\n";

enum class Target { Eps, Png, Pgm };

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

bool convertOne(const ModuleBinding& module, const Task& task, Target target, uint32_t readBuffer,
                Failure& failure) {
    if (target == Target::Eps) return saveAsEps(module, task.input, task.output, false, failure);
    LoadSummary loaded;
    return loadIntoFile(module, task.input, readBuffer,
                        target == Target::Png ? FileFormat::Png : FileFormat::Pgm, task.output,
                        false, false, loaded, failure);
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
                                               kReadBufferOption});
    if (printHelpIfAsked(parsed, kConvertHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    keepPartialOutput(parsed.has("keep-partial"));
    if (!parsed.has("to")) throw UsageError("wants --to png, pgm or eps");
    if (!parsed.has("output-dir")) throw UsageError("wants -o DIR");
    if (parsed.operands.empty()) throw UsageError("wants at least one IN");
    const std::string to = parsed.value("to");
    Target target;
    if (to == "eps") {
        target = Target::Eps;
    } else if (to == "png") {
        target = Target::Png;
    } else if (to == "pgm") {
        target = Target::Pgm;
    } else {
        throw UsageError("--to wants png, pgm or eps, not " + to);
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
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        printError(dir, "not a directory");
        return kExitFileError;
    }
    if (dir.back() != '/') dir += '/';
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;

    // Two inputs that would become one output name: the second is refused
    // rather than overwriting the first.
    std::vector<Task> tasks;
    std::set<std::string> outputs;
    std::atomic<bool> anyFailed{false};
    for (const std::string& input : parsed.operands) {
        std::string output = dir;
        output += stemOf(input);
        output += ".";
        output += to;
        if (!outputs.insert(output).second) {
            printError(input, "another input also becomes " + output);
            anyFailed = true;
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
            if (convertOne(*module, tasks[i], target, readBuffer, failure)) {
                printNote("converted " + tasks[i].input + " into " + tasks[i].output);
            } else {
                printError(failure.file, failure.reason);
                anyFailed = true;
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
    return anyFailed ? kExitFileError : kExitOk;
}

}  // namespace zveps
