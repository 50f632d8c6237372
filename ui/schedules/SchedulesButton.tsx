// The toolbar's button that opens the list of scheduled runs.

import { Button } from "../app/Button";
import { AlarmIcon } from "../foundation/icons";
import { scheduleListOpen } from "./scheduleViews";

export function SchedulesButton() {
  return (
    <Button tone="ghost" title="Scheduled runs" aria-label="Scheduled runs" onClick={() => (scheduleListOpen.value = true)}>
      <AlarmIcon class="text-sm" />
    </Button>
  );
}
