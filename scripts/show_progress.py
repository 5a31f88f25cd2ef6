"""Turns the headless host's output lines into one readable line each.

Usage: show_progress.py GUIDE_PATH. A screen that the run pressed on past after a
fill that failed (a skipped event "Partial failure: ...", then its completed event)
shows as entered in part, with the fill's error, in place of completed. After the
result, each screen that the run pressed on past without entering it whole gets a
line of its own. Exits with 2,
after one line, when the guide does not parse (the host's answer to call 1 is an
error); with 1 when the run did not succeed (its result counts a failed charity,
carries an error or lists an incomplete screen, or a call failed, or no result
came).
"""
import json
import sys

PARTIAL_FAILURE = "Partial failure: "

guide_path = sys.argv[1] if len(sys.argv) > 1 else "the guide"
succeeded = False
failed_call = False
screens_of = {}  # charityIndex -> totalScreens, from the events
# (charityIndex, screenIndex) -> the fill error of the screen's partial failure: the
# screen stays entered in part to the end of the run, as on the page.
partial = {}
for line in sys.stdin:
    msg = json.loads(line)
    if msg.get("event") == "automation-progress":
        p = msg["payload"]
        screens_of[p["charityIndex"]] = p["totalScreens"]
        screen = (p["charityIndex"], p["screenIndex"])
        status, message = p["status"], p["message"]
        if status == "skipped" and message and message.startswith(PARTIAL_FAILURE):
            partial[screen] = message[len(PARTIAL_FAILURE):]
        elif status == "completed" and screen in partial:
            # The completed event only says that the run went on from the screen.
            status, message = "entered in part", partial[screen]
        note = f"  ({message})" if message else ""
        print(f"charity {p['charityIndex'] + 1}/{p['totalCharities']} {p['charityName']}: "
              f"screen {p['screenIndex'] + 1}/{p['totalScreens']} \"{p['screenName']}\" "
              f"{status}{note}", flush=True)
    elif "err" in msg and msg.get("id") == 1:
        print(f"run.sh: {guide_path} is not a valid guide: {msg['err']}", file=sys.stderr, flush=True)
        sys.exit(2)
    elif "err" in msg:
        print(f"call {msg['id']} failed: {msg['err']}", flush=True)
        failed_call = True
    elif msg.get("id") == 1:
        g = msg["ok"]
        print(f"guide for {g['year']}: {len(g['charities'])} charities, "
              f"${g['totalValue']:.2f}", flush=True)
    elif msg.get("id") == 2:
        print("tax program found" if msg["ok"] else "tax program not found", flush=True)
    else:
        result = msg["ok"]
        print("result:", json.dumps(result, ensure_ascii=False), flush=True)
        for screen in result["incompleteScreens"]:
            print(f"charity {screen['charityIndex'] + 1}/{result['total']} {screen['charityName']}: "
                  f"screen {screen['screenIndex'] + 1}/{screens_of.get(screen['charityIndex'], '?')} "
                  f"\"{screen['screenName']}\" incomplete  ({screen['error']})", flush=True)
        succeeded = result["failed"] == 0 and result["error"] is None and not result["incompleteScreens"]
sys.exit(0 if succeeded and not failed_call else 1)
