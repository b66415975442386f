// The commands of the main prompt that the settings editor and viewer, the mail
// download and the reply upload carry out.
#pragma once

void settings_editor();   // C, L
void view_settings();     // V
void download_command();  // D, R; on a restart with down<n>
void upload_command();    // S, U; on a restart with up<n>
