# The floor of any interpreted hook: read the payload, answer one additionalContext line.
import json
import sys

payload = json.load(sys.stdin)
print(json.dumps({"hookSpecificOutput": {"hookEventName": payload.get("hook_event_name", ""),
                                         "additionalContext": "[vesk:floor] reminder"}}))
