// Resource ids shared by the resource script and the code.
#pragma once

// The first icon group is the one Explorer and the taskbar show for the exe.
#define IDI_APP 1
