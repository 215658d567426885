-- An alert with a list on the terminal: the items numbered one per line
-- before the other buttons; an item's number picks it, a title or the
-- suggested number takes the button.
local check = require("check")

local recent = NSAlert.new()
recent:setMessageText_("Recent folders")
recent:addButtonWithTitle_("Show")
recent:addButtonWithTitle_("Forget all")
recent:addButtonWithTitle_("Done")
recent:setListItems_({ "/photos/2023", "/photos/2024", "/photos/Été" })
check.eq(recent:runModal(), 1000, "an item by its number")
check.eq(recent:indexOfSelectedListItem(), 1, "the second item")
check.eq(recent:runModal(), 1002, "a button by its title")
check.eq(recent:runModal(), 1000, "the suggested item")
check.eq(recent:indexOfSelectedListItem(), 1, "still the second")
check.eq(recent:runModal(), -1, "cancel dismisses")
check.eq(recent:indexOfSelectedListItem(), 1, "and keeps the choice")
check.done()
