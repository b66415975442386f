// The main command P: the caller's packet format (the door's own mail packet or a
// QWK packet), shown in one line and changed with a yes/no question.
#pragma once
// P: shows the present format and asks whether to change it; a Y stores the other
// format at once in the caller's record.
void packet_format_command();
