"""python3 -m zvfeps: the package's command line.

    python3 -m zvfeps info FILE...
    python3 -m zvfeps convert --to png|pgm|eps -o DIR [--scheduler ADDRESS]
                              [--workers N] FILE...

convert runs on a local cluster of worker processes, or on the Dask cluster
whose scheduler is at ADDRESS (see zvfeps.batch), prints one line per file
and exits 1 when any file failed, 2 for a usage error.
"""

import argparse
import json
import sys


def _info(arguments):
    import zvfeps

    failed = False
    for path in arguments.files:
        try:
            described = zvfeps.info(path, postscript=arguments.postscript)
        except zvfeps.ZvfepsError as error:
            print("zvfeps: %s" % error, file=sys.stderr)
            failed = True
            continue
        print(json.dumps(described.as_dict()))
    return 1 if failed else 0


def _convert(arguments):
    from zvfeps import batch

    try:
        results = batch.convert(arguments.files, arguments.output_dir, to=arguments.to,
                                client=arguments.scheduler, workers=arguments.workers)
    except NotADirectoryError:
        print("zvfeps: %s: not a directory" % arguments.output_dir, file=sys.stderr)
        return 1
    print(results.table())
    return 1 if results.failures else 0


def main(argv=None):
    from zvfeps.batch import TARGETS

    parser = argparse.ArgumentParser(prog="python3 -m zvfeps",
                                     description="EPS files through the ZVFEPS module.")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="what the module sees of each file, one JSON line")
    info.add_argument("--postscript", action="store_true",
                      help="describe a binary-header file's PostScript section, not its preview")
    info.add_argument("files", nargs="+", metavar="FILE")
    info.set_defaults(run=_info)
    convert = commands.add_parser("convert", help="many files, on a Dask cluster")
    convert.add_argument("--to", "-t", required=True, choices=TARGETS)
    convert.add_argument("--output-dir", "-o", required=True, metavar="DIR")
    convert.add_argument("--scheduler", metavar="ADDRESS",
                         help="a Dask scheduler, e.g. tcp://host:8786 (default: a local cluster)")
    convert.add_argument("--workers", type=int, metavar="N",
                         help="worker processes of the local cluster (default: one per core)")
    convert.add_argument("files", nargs="+", metavar="FILE")
    convert.set_defaults(run=_convert)
    arguments = parser.parse_args(argv)
    return arguments.run(arguments)


if __name__ == "__main__":
    sys.exit(main())
