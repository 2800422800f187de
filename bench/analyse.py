#!/usr/bin/env python3
"""Turns the measurements of bench/run.sh into its report.

The requests a whole update needs are derived from the tool's algorithms and
the simulator's answers: before every download or upload one status poll finds
the controller idle; after a DfuSe command or a data block the first poll finds
it busy for the announced time, which the tool sleeps, and the second finds it
done; after the upload one poll finds it done.

The yardsticks ran side by side with the tool, alternating in rounds on the
same simulated controller: the bare libusb client of bench/ (the same requests,
nothing else) and dfu-util's read. Ratios are of the medians over the rounds.
"""
import argparse
import difflib
import os
import statistics
import sys

BLOCK_SIZE = 1024
FIRST_BLOCK_NUMBER = 2
SECOND_ERASE_OFFSET = 0x4000
IMAGE_BASE = 0x0800C000
INFO_BLOCK_ADDRESS = 0x08007E80
INFO_BLOCK_SIZE = 512
IMAGE_AREA_SIZE = 393204
# The device wait's pause before each pass, and the scan's pauses around its bus walk.
DEVICE_WAIT_PAUSE_MS = 5
SCAN_PAUSE_MS = 200
DEVICE_WAIT_PAUSES_MS = DEVICE_WAIT_PAUSE_MS + 2 * SCAN_PAUSE_MS
DFU_GETSTATUS, DFU_DNLOAD, DFU_UPLOAD, DFU_ABORT = 3, 1, 2, 6
DFUSE_SET_ADDRESS, DFUSE_ERASE = 0x21, 0x41
DFUSE_COMMAND_LENGTH = 5
STATUS_LENGTH = 6
REQUEST_TYPE_MASK, REQUEST_TYPE_CLASS = 0x60, 0x20
NS_PER_MS = 1e6
NS_PER_S = 1e9

TARGET_RATIO = 1.05
TARGET_ALL_RATIO = 1.15
TARGET_DETECTION_MS = 100
TARGET_CPU_PERCENT = 1.0
TARGET_P99_MS = 16


def verdict(ok):
    return "PASS" if ok else "MISS"


def read_values(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep:
                values[key] = float(value)
    return values


class Request:
    def __init__(self, fields):
        self.time = int(fields[1])
        self.type = int(fields[2], 16)
        self.request = int(fields[3])
        self.value = int(fields[4])
        self.length = int(fields[6])
        self.status = int(fields[7])
        self.data = bytes.fromhex(fields[8]) if fields[8] != "-" else b""

    def is_class(self):
        return self.type & REQUEST_TYPE_MASK == REQUEST_TYPE_CLASS

    def word(self):
        """Short word for the request, as the worker tests write them."""
        if self.request == DFU_GETSTATUS:
            return "S"
        if self.request == DFU_ABORT:
            return "A"
        if self.request == DFU_UPLOAD:
            return "U%d:%d" % (self.value, self.length)
        if self.request == DFU_DNLOAD and self.length == 0:
            return "Z"
        if self.request == DFU_DNLOAD and self.value == 0 and len(self.data) == DFUSE_COMMAND_LENGTH:
            return "C%02X:%08X" % (self.data[0], int.from_bytes(self.data[1:], "little"))
        if self.request == DFU_DNLOAD:
            return "D%d:%d" % (self.value, self.length)
        return "R%d" % self.request

    def poll_timeout_ms(self):
        return int.from_bytes(self.data[1:4], "little") if len(self.data) == STATUS_LENGTH else 0


def read_record(path):
    with open(path) as f:
        return [Request(line.rstrip("\n").split("\t")) for line in f if line.startswith("request\t")]


def read_sections(path):
    """Each controller's class requests, in the record's order of controllers."""
    sections = []
    with open(path) as f:
        for line in f:
            if line.startswith("controller\t"):
                sections.append([])
            elif line.startswith("request\t"):
                request = Request(line.rstrip("\n").split("\t"))
                if request.is_class():
                    sections[-1].append(request)
    return sections


def read_walls(path):
    """Wall times in ms of the runs that ended with status 0."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [int(ns) / NS_PER_MS for ns, status in (line.split() for line in f) if status == "0"]


def median(values):
    return statistics.median(values) if values else float("nan")


def duration_ms(span):
    return (span[-1].time - span[0].time) / NS_PER_MS if len(span) > 1 else float("nan")


def required_words(image_size):
    """The required requests as (word, sleeps-after) pairs, up to the poll after the leave."""
    words = []

    def download(word):
        words.extend([("S", False), (word, False), ("S", True), ("S", False)])

    def command(code, address):
        download("C%02X:%08X" % (code, address))

    command(DFUSE_SET_ADDRESS, INFO_BLOCK_ADDRESS)
    words.append(("A", False))
    words.extend([("S", False), ("U%d:%d" % (FIRST_BLOCK_NUMBER, INFO_BLOCK_SIZE), False), ("S", False)])
    words.append(("A", False))
    command(DFUSE_SET_ADDRESS, IMAGE_BASE)
    block = FIRST_BLOCK_NUMBER
    for offset in range(0, image_size, BLOCK_SIZE):
        if offset in (0, SECOND_ERASE_OFFSET):
            command(DFUSE_ERASE, IMAGE_BASE + offset)
            block = FIRST_BLOCK_NUMBER
        download("D%d:%d" % (block, min(BLOCK_SIZE, image_size - offset)))
        block += 1
    words.extend([("A", False), ("S", False), ("Z", False), ("S", False)])
    return words


def required_readback_words(length):
    """The requests of reading length bytes back from the image base, as (word, sleeps-after)."""
    words = [("S", False), ("C%02X:%08X" % (DFUSE_SET_ADDRESS, IMAGE_BASE), False), ("S", True),
             ("S", False), ("A", False)]
    for i, offset in enumerate(range(0, length, BLOCK_SIZE)):
        words.append(("U%d:%d" % (FIRST_BLOCK_NUMBER + i, min(BLOCK_SIZE, length - offset)), False))
    words.append(("A", False))
    return words


def readback_span(requests):
    """The read-back: from the poll before the last set-address to the image base, to the
    abort after the last upload."""
    base = "C%02X:%08X" % (DFUSE_SET_ADDRESS, IMAGE_BASE)
    words = [r.word() for r in requests]
    if base not in words:
        return []
    start = len(words) - 1 - words[::-1].index(base) - 1
    uploads = [i for i, w in enumerate(words) if w.startswith("U") and i > start]
    if not uploads:
        return []
    end = next((i for i in range(uploads[-1], len(words)) if words[i] == "A"), uploads[-1])
    return requests[max(start, 0): end + 1]


def report_requests(span, required):
    """Prints how the requests sent compare with the required ones; returns the
    sleeping positions and whether they were exactly the required ones."""
    extra, missing, sleep_at, differences = compare(span, required)
    print("   requests                 %5d sent, %d required: %d extra, %d missing   %s"
          % (len(span), len(required), extra, missing, verdict(extra == 0 and missing == 0)))
    for d in differences[:5]:
        print("     " + d)
    return sleep_at, extra == 0 and missing == 0


def report_ratio(label, measured_ms, yardstick_ms, yardstick, target):
    ratio = measured_ms / yardstick_ms if yardstick_ms else float("nan")
    print("   %-24s %9.1f ms against %.1f ms of %s: %.3f (target <= %.2f)   %s"
          % (label, measured_ms, yardstick_ms, yardstick, ratio, target, verdict(ratio <= target)))


def report_readback(number, title, recorded, length):
    span = readback_span([r for r in recorded if r.is_class()])
    if not span:
        print("%d. %s: no read-back recorded                                  MISS" % (number, title))
        return
    print("%d. %s, %d bytes, first request to the abort after the last upload: %.1f ms"
          % (number, title, length, duration_ms(span)))
    report_requests(span, required_readback_words(length))


def leave_index(requests):
    """Index of the first status poll after the zero-length download, else the last request."""
    for i, r in enumerate(requests):
        if r.word() == "Z":
            return i + 1 if i + 1 < len(requests) else i
    return len(requests) - 1


def compare(requests, required):
    """Extra and missing requests, and the matched positions that must sleep."""
    sent = [r.word() for r in requests]
    matcher = difflib.SequenceMatcher(None, sent, [w for w, _ in required], autojunk=False)
    extra, missing, sleeps, differences = 0, 0, [], []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            sleeps += [i1 + k for k in range(i2 - i1) if required[j1 + k][1]]
            continue
        extra += i2 - i1
        missing += j2 - j1
        differences.append("at request %d: sent [%s], required [%s]" % (
            i1 + 1, " ".join(sent[i1:i2][:8]), " ".join(w for w, _ in required[j1:j2][:8])))
    return extra, missing, sleeps, differences


def update_span(requests):
    """First request to the poll after the leave."""
    return requests[: leave_index(requests) + 1]


def server_gap_index(span):
    """The gap in which the tool asks the server: after the poll that follows the
    info block's upload."""
    upload = next((i for i, r in enumerate(span) if r.word().startswith("U")), None)
    return upload + 1 if upload is not None and upload + 2 < len(span) else None


def usb_ms(span):
    """The span without the server exchange: the device's share of an update."""
    i = server_gap_index(span)
    gap = (span[i + 1].time - span[i].time) / NS_PER_MS if i is not None else 0.0
    return duration_ms(span) - gap, gap


def side_by_side_updates(args, who):
    spans = []
    for r in range(1, args.rounds + 1):
        path = os.path.join(args.side_by_side, "update-%s-%d" % (who, r))
        if os.path.exists(path):
            sections = read_sections(path)
            if sections and sections[0]:
                spans.append(update_span(sections[0]))
    return spans


def report_update(args, recorded, bare_usb_ms):
    requests = [r for r in recorded if r.is_class()]
    if not requests:
        print("1. Full update: no request recorded                                  MISS")
        return
    span = update_span(requests)
    device_ms, server_ms = usb_ms(span)
    print("1. Full update of %d bytes by the window, first request to the poll after the leave: "
          "%.1f ms" % (args.image_size, duration_ms(span)))
    sleep_at, _ = report_requests(span, required_words(args.image_size))
    report_ratio("without the server", device_ms, bare_usb_ms, "the bare client", TARGET_RATIO)
    announced_ms = sum(span[i].poll_timeout_ms() for i in sleep_at)
    print("   of it: %d ms announced poll timeouts over %d sleeps, %.1f ms server exchange"
          % (announced_ms, len(sleep_at), server_ms))
    system_ms = read_values(args.sleep)["oversleep_mean_ns"] / NS_PER_MS
    print("   (the system's nanosleep alone oversleeps %.3f ms per %d ms sleep here)"
          % (system_ms, args.program_ms))
    print("   after the leave: %d requests; not class requests in the record: %d"
          % (len(requests) - len(span), len(recorded) - len(requests)))
    print("   simulated flash holds the image: %s" % ("yes" if args.flash_ok else "NO"))


def report_side_by_side(args):
    print("7. Side by side, alternating on the same simulated controller (medians of %d rounds, "
          "%d of the reads)" % (args.rounds, args.read_rounds))
    tool = side_by_side_updates(args, "tool")
    bare = side_by_side_updates(args, "bare")
    required = required_words(args.image_size)
    exact = sum(compare(s, required)[:2] == (0, 0) for s in tool)
    bare_exact = sum(compare(s, required)[:2] == (0, 0) for s in bare)
    print("   update, without the server exchange:")
    report_ratio("quorvex-update update", median([usb_ms(s)[0] for s in tool]),
                 median([usb_ms(s)[0] for s in bare]), "the bare client", TARGET_RATIO)
    print("   requests exactly the required ones: quorvex-update %d of %d runs, "
          "the bare client %d of %d" % (exact, len(tool), bare_exact, len(bare)))
    walls = {who: read_walls(os.path.join(args.side_by_side, "wall-backup-" + who))
             for who in ("tool", "bare", "dfu-util")}
    print("   backup, wall time of the command (%d, %d and %d good runs):"
          % tuple(len(walls[w]) for w in ("tool", "bare", "dfu-util")))
    report_ratio("quorvex-update backup", median(walls["tool"]), median(walls["dfu-util"]),
                 "dfu-util -U", TARGET_RATIO)
    print("   %-24s %9.1f ms" % ("the bare client's read", median(walls["bare"])))
    verify, verify_bare, dfu_util_reads = [], [], []
    for r in range(1, args.verify_rounds + 1):
        path = os.path.join(args.side_by_side, "verify-tool-%d" % r)
        if os.path.exists(path):
            verify.append(duration_ms(readback_span(read_sections(path)[0])))
        path = os.path.join(args.side_by_side, "verify-bare-%d" % r)
        if os.path.exists(path):
            verify_bare.append(duration_ms(read_sections(path)[0]))
    for r in range(1, args.read_rounds + 1):
        path = os.path.join(args.side_by_side, "read-dfu-util-%d" % r)
        if os.path.exists(path):
            dfu_util_reads.append(duration_ms(read_sections(path)[0]))
    print("   verify's read-back, first request to the abort after the last upload "
          "(%d rounds, each beside a bare read):" % args.verify_rounds)
    report_ratio("quorvex-update --verify", median(verify), median(verify_bare),
                 "the bare client", TARGET_RATIO)
    print("   %-24s %9.1f ms (all its requests)" % ("dfu-util -U", median(dfu_util_reads)))
    report_all(args, tool, required)


def report_all(args, single, required):
    runs = [read_sections(os.path.join(args.side_by_side, "update-all-%d" % r))
            for r in range(1, args.rounds + 1)]
    whole, exact, controllers = [], 0, 0
    for sections in runs:
        spans = [update_span(s) for s in sections if s]
        controllers += len(sections)
        exact += sum(compare(s, required)[:2] == (0, 0) for s in spans)
        if spans:
            whole.append((max(s[-1].time for s in spans) - min(s[0].time for s in spans)) / NS_PER_MS)
    print("   update --all of %d controllers, first request of any to the last poll after a leave:"
          % args.all_count)
    report_ratio("quorvex-update --all", median(whole), median([duration_ms(s) for s in single]),
                 "one update", TARGET_ALL_RATIO)
    print("   controllers with exactly a single update's requests: %d of %d   %s"
          % (exact, controllers, verdict(exact == controllers == args.all_count * len(runs))))


def report_detection(args, first_ns, cost):
    with open(args.key) as f:
        before_ns, after_ns = (int(v) for v in f.read().split())
    measured_ms = (first_ns - before_ns) / NS_PER_MS
    walk_ms = (cost["bus_walk_mean_ns"] + cost["open_mean_ns"]) / NS_PER_MS
    floor_ms = DEVICE_WAIT_PAUSES_MS + walk_ms
    excess_ms = measured_ms - floor_ms
    print("2. Detection, from the Return key on the question to the first request")
    print("   measured                 %9.1f ms (sending the key itself took %.1f ms)"
          % (measured_ms, (after_ns - before_ns) / NS_PER_MS))
    print("   pauses of the device wait %8.1f ms = %d ms + one bus walk and open %.2f ms"
          % (floor_ms, DEVICE_WAIT_PAUSES_MS, walk_ms))
    print("   above the pauses         %9.1f ms (target <= %d ms)               %s"
          % (excess_ms, TARGET_DETECTION_MS, verdict(excess_ms <= TARGET_DETECTION_MS)))


def report_gui(gui):
    wall = gui.get("wait_wall_ns", 0)
    process = 100.0 * gui.get("wait_process_cpu_ns", 0) / wall if wall else float("nan")
    worker = 100.0 * gui.get("wait_worker_cpu_ns", float("nan")) / wall if wall else float("nan")
    print("3. Processor use while the worker waits for a missing controller (%.1f s)" % (wall / NS_PER_S))
    print("   whole process            %9.3f %% of one core (target < %.0f %%)      %s"
          % (process, TARGET_CPU_PERCENT, verdict(process < TARGET_CPU_PERCENT)))
    print("   the worker thread alone  %9.3f %% (the process also runs the simulator)" % worker)

    def ms(key):
        return gui.get(key, float("nan")) / NS_PER_MS

    p99 = ms("latency_p99_ns")
    written = gui.get("update_written") == 1
    print("4. GUI thread: lateness of a 1 ms timer during a whole update (%.1f s, %d samples)"
          % (gui.get("update_wall_ns", 0) / NS_PER_S, gui.get("latency_samples", 0)))
    print("   p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < %d ms)         %s"
          % (ms("latency_p50_ns"), p99, ms("latency_max_ns"), TARGET_P99_MS,
             verdict(p99 < TARGET_P99_MS and written)))
    print("   image written in process: %s" % ("yes" if written else "NO"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cost", required=True, nargs="+")
    parser.add_argument("--key", required=True)
    parser.add_argument("--sleep", required=True)
    parser.add_argument("--gui", required=True)
    parser.add_argument("--image-size", type=int, required=True)
    parser.add_argument("--flash-ok", type=int, default=0)
    parser.add_argument("--program-ms", type=int, required=True)
    parser.add_argument("--timings", default="")
    parser.add_argument("--backup-record", required=True)
    parser.add_argument("--verify-record", required=True)
    parser.add_argument("--backup-ok", type=int)
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--read-rounds", type=int, required=True)
    parser.add_argument("--verify-rounds", type=int, required=True)
    parser.add_argument("--side-by-side", required=True, help="directory of the rounds' files")
    parser.add_argument("--all-count", type=int, required=True)
    args = parser.parse_args()

    print("Quorvex Update Tool benchmark (%s)" % args.timings)
    print("Simulator's cost of one request, back-to-back GETSTATUS through umockdev:")
    costs = [read_values(path) for path in args.cost]
    for path, cost in zip(args.cost, costs):
        print("   %-26s %.3f ms mean, %.3f ms median over %d; bus walk %.3f ms, open %.3f ms"
              % (path.rsplit("/", 1)[-1], cost["status_request_mean_ns"] / NS_PER_MS,
                 cost["status_request_median_ns"] / NS_PER_MS, cost["samples"],
                 cost["bus_walk_mean_ns"] / NS_PER_MS, cost["open_mean_ns"] / NS_PER_MS))
    cost = min(costs, key=lambda c: c["status_request_mean_ns"])
    recorded = read_record(args.record)
    bare_usb_ms = median([usb_ms(s)[0] for s in side_by_side_updates(args, "bare")])
    report_update(args, recorded, bare_usb_ms)
    if recorded:
        report_detection(args, recorded[0].time, cost)
    report_gui(read_values(args.gui))
    report_readback(5, "Backup of the image area by quorvex-update", read_record(args.backup_record),
                    IMAGE_AREA_SIZE)
    report_readback(6, "Verify after a whole install by quorvex-update",
                    read_record(args.verify_record), args.image_size)
    if args.backup_ok is not None:
        print("   the backup restored by the install: %s" % ("yes" if args.backup_ok else "NO"))
    report_side_by_side(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
