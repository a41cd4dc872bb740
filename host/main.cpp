// zveps: a command-line host for ZVFEPS.DLL. It binds the module at run time
// from beside itself, as the host imaging library does, and drives its
// fltInfo, fltLoad and fltSave with the kernel's files and bitmaps.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <zvfeps/zveps.h>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"

#ifndef ZVEPS_VERSION
// Used only when the build does not define the version itself.
#define ZVEPS_VERSION "0"
#endif

namespace {

// Printed both by --help and by a bare "help". The commands are listed here by hand, so one added
// to dispatch has to be added here as well.
constexpr const char* kOverview =
    "Usage: zveps [--quiet | --verbose] COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "Converts images to and from Encapsulated PostScript through the ZVFEPS.DLL\n"
    "filter module beside this program.\n"
    "\n"
    "Commands:\n"
    "  save IN OUT.eps              a PNG or netpbm image as 8-bit grey EPS\n"
    "  load IN.eps OUT              an EPS image as PNG, PBM, PGM, PPM or PAM\n"
    "  info FILE...                 what the module sees in each file (--json)\n"
    "  convert --to FMT -o DIR IN...  many files at once, on several threads\n"
    "  show FILE                    a grey preview in the terminal\n"
    "\n"
    "\"zveps COMMAND --help\" describes a command. Exit status: 0 done, 1 a file\n"
    "could not be read or written, 2 a usage error, 128 + N ended by signal N\n"
    "(SIGINT, SIGTERM, SIGHUP), with every temporary file removed.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet     no progress bar or notes (errors still show)\n"
    "  -v, --verbose   a note for each step\n"
    "  -h, --help      this help\n"
    "      --version   the version\n";

// With a command, both the message and the hint name it: "load" gives "zveps: load: ..." and then
// "Try 'zveps load --help'." Without one, the hint points to the general help.
int usageError(const std::string& command, const std::string& message) {
    const std::string where = command.empty() ? "" : command + ": ";
    const std::string help = command.empty() ? "zveps --help" : "zveps " + command + " --help";
    std::fprintf(stderr, "zveps: %s%s\nTry '%s'.\n", where.c_str(), message.c_str(), help.c_str());
    return zveps::kExitUsage;
}

// An unknown command is reported with an empty command name, so that the hint does not send the
// user to the help of a command that does not exist.
int dispatch(const std::string& command, const zveps::Args& rest) {
    if (command == "save") return zveps::runSave(rest);
    if (command == "load") return zveps::runLoad(rest);
    if (command == "info") return zveps::runInfo(rest);
    if (command == "convert") return zveps::runConvert(rest);
    if (command == "show") return zveps::runShow(rest);
    return usageError("", "unknown command " + command);
}

// Options for the whole program count only before the command. The first word that does not start
// with '-' ends the loop, so in "zveps -q load -v" the -q is read here and the -v goes to the
// command. An empty word ends it too and is then refused as an unknown command.
int run(const std::vector<std::string>& words) {
    zveps::ConsoleSettings settings;
    std::size_t at = 0;
    for (; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "-q" || word == "--quiet") {
            settings.quiet = true;
        } else if (word == "-v" || word == "--verbose") {
            settings.verbose = true;
        } else if (word == "-h" || word == "--help") {
            // Returns at once, so words after --help are not even checked, whereas --version
            // refuses to be followed by any.
            std::fputs(kOverview, stdout);
            return zveps::kExitOk;
        } else if (word == "--version") {
            if (at + 1 != words.size()) return usageError("", "--version takes no arguments");
            std::printf("zveps %s\n", ZVEPS_VERSION);
            return zveps::kExitOk;
        } else if (!word.empty() && word[0] == '-') {
            return usageError("", "unknown option " + word);
        } else {
            break;
        }
    }
    // Set once all leading options are read and before dispatch, so that a command starts with the
    // final settings.
    zveps::setConsole(settings);
    // Guards words[at] below, and also the range for rest, which starts one past the command.
    if (at == words.size()) return usageError("", "wants a command");
    std::string command = words[at];
    zveps::Args rest(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    if (command == "help") {
        if (rest.empty()) {
            std::fputs(kOverview, stdout);
            return zveps::kExitOk;
        }
        // "help load" is run as "load --help", so each command's help has one source. Words after
        // the command's name are dropped.
        command = rest[0];
        rest = {"--help"};
    }
    // Caught here rather than in main because the command is known here: the message can name it,
    // and the exit status is that of a usage error.
    try {
        return dispatch(command, rest);
    } catch (const zveps::UsageError& error) {
        return usageError(command, error.what());
    }
}

}  // namespace

// The signal cleanup starts before the command line is even read, so it is in place before a
// command can make a temporary file. A nonzero answer is an error number that strerror can word,
// and nothing is run then.
int main(int argc, char** argv) {
    if (const int failed = zvepsStartSignalCleanup(); failed != 0) {
        std::fprintf(stderr, "zveps: cannot start the signal thread: %s\n", std::strerror(failed));
        return zveps::kExitFileError;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take the exception. The fixed text needs no formatting when memory is short.
        std::fputs("zveps: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zveps: %s\n", error.what());
    }
    // Reached only after one of the handlers above, since run's own status is returned directly.
    return zveps::kExitFileError;
}
