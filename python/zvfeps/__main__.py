"""python3 -m zvfeps: the package's command line.

    python3 -m zvfeps info [--json] [--postscript] FILE...
    python3 -m zvfeps load [--to FORMAT] [--postscript] FILE OUTPUT
    python3 -m zvfeps save IMAGE OUTPUT
    python3 -m zvfeps convert --to FORMAT -o DIR [--scheduler ADDRESS]
                              [--workers N] [--no-worker-timeout SECONDS] FILE...

info, load and save print what zveps prints for the same files, the same
reasons and hints, with "zvfeps: " before an error line; info --json prints
zveps info --json's objects. convert runs on a local cluster of worker
processes, or on the Dask cluster whose scheduler is at ADDRESS (see
zvfeps.batch), and prints one line per file; once the cluster has had no
worker for the timeout (30 s unless told), the files not yet done fail.
The exit status is 1 when any file failed, 2 for a usage error.
"""

import argparse
import sys


def _error(line):
    print("zvfeps: %s" % line, file=sys.stderr)


def _info(arguments):
    import zvfeps

    failed = False
    blocks = 0
    for path in arguments.files:
        try:
            described = zvfeps.info(path, postscript=arguments.postscript)
        except zvfeps.ZvfepsError as error:
            # As zveps info --json: the object says why, and stderr stays quiet.
            if arguments.json:
                print(error.json, flush=True)
            else:
                _error(error)
            failed = True
            continue
        if arguments.json:
            print(described.json)
        else:
            # A blank line between the blocks of two files.
            sys.stdout.write(("\n" if blocks else "") + described.text)
            blocks += 1
        sys.stdout.flush()
    return 1 if failed else 0


def _load(arguments):
    import zvfeps

    try:
        zvfeps.load_file(arguments.file, arguments.output, to=arguments.to,
                         postscript=arguments.postscript)
    except zvfeps.ZvfepsError as error:
        _error(error)
        return 1
    return 0


def _save(arguments):
    import zvfeps

    try:
        zvfeps.save_file(arguments.image, arguments.output)
    except zvfeps.ZvfepsError as error:
        _error(error)
        return 1
    return 0


def _convert(arguments):
    import zvfeps
    from zvfeps import batch

    try:
        results = batch.convert(arguments.files, arguments.output_dir, to=arguments.to,
                                client=arguments.scheduler, workers=arguments.workers,
                                no_worker_timeout=arguments.no_worker_timeout)
    except zvfeps.ZvfepsError as error:
        _error(error)
        return 1
    print(results.table())
    return 1 if results.failures else 0


def main(argv=None):
    from zvfeps import batch
    from zvfeps.batch import TARGETS

    parser = argparse.ArgumentParser(prog="python3 -m zvfeps",
                                     description="EPS files through the ZVFEPS module.")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="what the module sees of each file")
    info.add_argument("--json", action="store_true", help="one JSON object a line")
    info.add_argument("--postscript", action="store_true",
                      help="describe a binary-header file's PostScript section, not its preview")
    info.add_argument("files", nargs="+", metavar="FILE")
    info.set_defaults(run=_info)
    load = commands.add_parser("load", help="an EPS file to an image file")
    load.add_argument("--to", "-f", choices=[t for t in TARGETS if t != "eps"],
                      help="the output's format (default: its extension's)")
    load.add_argument("--postscript", action="store_true",
                      help="read a binary-header file's PostScript section, not its preview")
    load.add_argument("file", metavar="FILE")
    load.add_argument("output", metavar="OUTPUT")
    load.set_defaults(run=_load)
    save = commands.add_parser("save", help="a PNG or netpbm image to an EPS file")
    save.add_argument("image", metavar="IMAGE")
    save.add_argument("output", metavar="OUTPUT")
    save.set_defaults(run=_save)
    convert = commands.add_parser("convert", help="many files, on a Dask cluster")
    convert.add_argument("--to", "-t", required=True, choices=TARGETS)
    convert.add_argument("--output-dir", "-o", required=True, metavar="DIR")
    convert.add_argument("--scheduler", metavar="ADDRESS",
                         help="a Dask scheduler, e.g. tcp://host:8786 (default: a local cluster)")
    convert.add_argument("--workers", type=int, metavar="N",
                         help="worker processes of the local cluster (default: one per core)")
    convert.add_argument("--no-worker-timeout", type=float, metavar="SECONDS",
                         default=batch.NO_WORKER_TIMEOUT,
                         help="how long the cluster may have no worker before the files not "
                         "yet done fail (default: %(default)g)")
    convert.add_argument("files", nargs="+", metavar="FILE")
    convert.set_defaults(run=_convert)
    arguments = parser.parse_args(argv)
    return arguments.run(arguments)


if __name__ == "__main__":
    sys.exit(main())
