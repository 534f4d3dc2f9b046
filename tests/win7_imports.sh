#!/usr/bin/env bash
# Fails when a Windows executable would not load on Windows 7 SP1: reads each
# file's import table and header with objdump and refuses
#  - DLLs that Windows 7 does not have (API sets, the Universal CRT, the
#    Visual C++ runtime, shcore and other Windows 8+ libraries),
#  - functions that Windows 7's kernel32, user32, gdi32, advapi32 and ws2_32
#    do not export (the list below: Windows 8 and later),
#  - a required OS or subsystem version above 6.1.
# A function that is only sometimes there must be looked up with
# GetProcAddress at run time; then it is not in the import table.
#   tests/win7_imports.sh EXE...
# Prints one line per file and per refused import; exits 1 on any.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 EXE..." >&2
  exit 2
fi
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$OBJDUMP" >/dev/null || { echo "missing $OBJDUMP" >&2; exit 2; }

# Whole DLLs that Windows 7 SP1 lacks or that only newer runtimes install.
# Extended regular expressions over the lower-cased DLL name.
DENIED_DLLS='^(api-ms-win-|ext-ms-win-|shcore\.dll$|ucrtbase|vcruntime|msvcp1[0-9]{2}|concrt1|combase\.dll$|kernelbase\.dll$|dcomp\.dll$|d3d12\.dll$|windows\.|twinapi|coremessaging|bcryptprimitives\.dll$|synchronization\.dll$)'

# DLL (lower case) and function, one pair a line: exported only since
# Windows 8 or later. Comments name the first version.
DENIED_FUNCTIONS=$(cat <<'LIST'
# kernel32, Windows 8
kernel32.dll GetSystemTimePreciseAsFileTime
kernel32.dll CreateFile2
kernel32.dll CopyFile2
kernel32.dll GetCurrentThreadStackLimits
kernel32.dll GetOverlappedResultEx
kernel32.dll WaitOnAddress
kernel32.dll WakeByAddressSingle
kernel32.dll WakeByAddressAll
kernel32.dll InitializeSynchronizationBarrier
kernel32.dll EnterSynchronizationBarrier
kernel32.dll DeleteSynchronizationBarrier
kernel32.dll CreateFileMappingFromApp
kernel32.dll MapViewOfFileFromApp
kernel32.dll PrefetchVirtualMemory
kernel32.dll SetThreadInformation
kernel32.dll GetThreadInformation
kernel32.dll SetProcessInformation
kernel32.dll GetProcessInformation
kernel32.dll GetProcessMitigationPolicy
kernel32.dll SetProcessMitigationPolicy
kernel32.dll GetFirmwareType
kernel32.dll GetCurrentPackageId
kernel32.dll GetCurrentPackageFullName
kernel32.dll GetCurrentPackageFamilyName
kernel32.dll GetPackageFamilyName
kernel32.dll GetPackageFullName
kernel32.dll GetCurrentApplicationUserModelId
kernel32.dll UnmapViewOfFileEx
kernel32.dll SetThreadpoolTimerEx
kernel32.dll SetThreadpoolWaitEx
kernel32.dll GetDynamicTimeZoneInformationEffectiveYears
kernel32.dll EnumDynamicTimeZoneInformation
kernel32.dll GetAppContainerNamedObjectPath
kernel32.dll IsNativeVhdBoot
# kernel32, Windows 8; on Windows 7 only with update KB2533623
kernel32.dll SetDefaultDllDirectories
kernel32.dll AddDllDirectory
kernel32.dll RemoveDllDirectory
# kernel32, Windows 8.1
kernel32.dll DiscardVirtualMemory
kernel32.dll OfferVirtualMemory
kernel32.dll ReclaimVirtualMemory
# kernel32, Windows 10 and 11
kernel32.dll SetThreadDescription
kernel32.dll GetThreadDescription
kernel32.dll VirtualAllocFromApp
kernel32.dll VirtualProtectFromApp
kernel32.dll OpenFileMappingFromApp
kernel32.dll VirtualAlloc2
kernel32.dll MapViewOfFile2
kernel32.dll MapViewOfFile3
kernel32.dll UnmapViewOfFile2
kernel32.dll GetSystemCpuSetInformation
kernel32.dll GetProcessDefaultCpuSets
kernel32.dll SetProcessDefaultCpuSets
kernel32.dll GetThreadSelectedCpuSets
kernel32.dll SetThreadSelectedCpuSets
kernel32.dll IsWow64Process2
kernel32.dll GetTempPath2W
kernel32.dll GetTempPath2A
kernel32.dll QueryInterruptTime
kernel32.dll QueryInterruptTimePrecise
kernel32.dll QueryUnbiasedInterruptTimePrecise
kernel32.dll CompareObjectHandles
kernel32.dll CreatePseudoConsole
kernel32.dll ResizePseudoConsole
kernel32.dll ClosePseudoConsole
kernel32.dll GetUserDefaultGeoName
kernel32.dll SetUserGeoName
kernel32.dll SetProcessDynamicEHContinuationTargets
kernel32.dll SetProcessDynamicEnforcedCetCompatibleRanges
kernel32.dll GetMachineTypeAttributes
kernel32.dll GetFileInformationByName
kernel32.dll AppPolicyGetProcessTerminationMethod
kernel32.dll AppPolicyGetThreadInitializationType
kernel32.dll AppPolicyGetWindowingModel
# user32, per-monitor DPI (Windows 8.1 and 10)
user32.dll GetDpiForWindow
user32.dll GetDpiForSystem
user32.dll GetSystemDpiForProcess
user32.dll GetSystemMetricsForDpi
user32.dll SystemParametersInfoForDpi
user32.dll AdjustWindowRectExForDpi
user32.dll EnableNonClientDpiScaling
user32.dll SetProcessDpiAwarenessContext
user32.dll SetThreadDpiAwarenessContext
user32.dll GetThreadDpiAwarenessContext
user32.dll GetWindowDpiAwarenessContext
user32.dll GetDpiAwarenessContextForProcess
user32.dll GetAwarenessFromDpiAwarenessContext
user32.dll GetDpiFromDpiAwarenessContext
user32.dll AreDpiAwarenessContextsEqual
user32.dll IsValidDpiAwarenessContext
user32.dll SetThreadDpiHostingBehavior
user32.dll GetThreadDpiHostingBehavior
user32.dll GetWindowDpiHostingBehavior
user32.dll SetDialogDpiChangeBehavior
user32.dll GetDialogDpiChangeBehavior
user32.dll SetDialogControlDpiChangeBehavior
user32.dll GetDialogControlDpiChangeBehavior
user32.dll LogicalToPhysicalPointForPerMonitorDPI
user32.dll PhysicalToLogicalPointForPerMonitorDPI
user32.dll InheritWindowMonitor
# user32, pointer and touch input and the rest of Windows 8 and later
user32.dll EnableMouseInPointer
user32.dll IsMouseInPointerEnabled
user32.dll GetPointerType
user32.dll GetPointerInfo
user32.dll GetPointerInfoHistory
user32.dll GetPointerFrameInfo
user32.dll GetPointerFrameInfoHistory
user32.dll GetPointerTouchInfo
user32.dll GetPointerFrameTouchInfo
user32.dll GetPointerPenInfo
user32.dll GetPointerFramePenInfo
user32.dll GetPointerCursorId
user32.dll GetPointerDevices
user32.dll GetPointerDevice
user32.dll GetPointerDeviceProperties
user32.dll GetPointerDeviceRects
user32.dll GetPointerDeviceCursors
user32.dll GetPointerInputTransform
user32.dll GetRawPointerDeviceData
user32.dll SkipPointerFrameMessages
user32.dll RegisterPointerInputTarget
user32.dll UnregisterPointerInputTarget
user32.dll RegisterPointerDeviceNotifications
user32.dll InitializeTouchInjection
user32.dll InjectTouchInput
user32.dll CreateSyntheticPointerDevice
user32.dll InjectSyntheticPointerInput
user32.dll DestroySyntheticPointerDevice
user32.dll RegisterTouchHitTestingWindow
user32.dll EvaluateProximityToRect
user32.dll EvaluateProximityToPolygon
user32.dll PackTouchHitTestingProximityEvaluation
user32.dll GetDisplayAutoRotationPreferences
user32.dll SetDisplayAutoRotationPreferences
user32.dll GetAutoRotationState
user32.dll GetCurrentInputMessageSource
user32.dll GetCIMSSM
user32.dll IsImmersiveProcess
user32.dll SetWindowFeedbackSetting
user32.dll GetWindowFeedbackSetting
user32.dll SetCoalescableTimer
user32.dll GetUnpredictedMessagePos
user32.dll RegisterSuspendResumeNotification
user32.dll UnregisterSuspendResumeNotification
user32.dll IsWindowArranged
# gdi32, Windows 8 and later
gdi32.dll D3DKMTOpenAdapterFromLuid
gdi32.dll D3DKMTEnumAdapters
gdi32.dll D3DKMTEnumAdapters2
gdi32.dll D3DKMTQueryVideoMemoryInfo
# advapi32, Windows 8
advapi32.dll EventSetInformation
# ws2_32, Windows 8 and later
ws2_32.dll GetAddrInfoExCancel
ws2_32.dll GetAddrInfoExOverlappedResult
ws2_32.dll ProcessSocketNotifications
LIST
)
# shell32 needs no entries: its DPI and scaling functions of Windows 8 and
# later (GetDpiForMonitor, GetScaleFactorForMonitor, SetProcessDpiAwareness,
# GetProcessDpiAwareness) live in shcore, which is refused as a whole above.

status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "FAIL $exe: no such file"
    status=1
    continue
  fi
  if ! dump=$("$OBJDUMP" -p "$exe" 2>&1); then
    echo "FAIL $exe: objdump cannot read it"
    status=1
    continue
  fi
  # "dll function" per import, named or by ordinal ("#N"); delay-loaded
  # imports are listed by objdump the same way.
  imports=$(awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    /^[ \t]*$/ { dll = ""; next }
    dll != "" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]/ {
      print dll, ($NF == "<none>" ? "#" $2 : $NF)
    }
  ' <<<"$dump")
  if [ -z "$imports" ]; then
    echo "FAIL $exe: no import table found"
    status=1
    continue
  fi
  bad=()
  while read -r dll; do
    [ -n "$dll" ] && bad+=("$dll (the whole DLL)")
  done < <(awk '{print $1}' <<<"$imports" | sort -u | grep -E "$DENIED_DLLS" || true)
  while read -r pair; do
    [ -n "$pair" ] && bad+=("$pair")
  done < <(grep -vE '^(#|$)' <<<"$DENIED_FUNCTIONS" | sort -u |
    comm -12 - <(sort -u <<<"$imports") || true)
  # The loader refuses an image that asks for a newer system than it is.
  for field in OSystem Subsystem; do
    major=$(awk -v f="Major${field}Version" '$1 == f {print $2}' <<<"$dump")
    minor=$(awk -v f="Minor${field}Version" '$1 == f {print $2}' <<<"$dump")
    if [ -z "$major" ] || [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -gt 1 ]; }; then
      bad+=("${field} version ${major:-?}.${minor:-?} (above 6.1)")
    fi
  done
  count=$(wc -l <<<"$imports")
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok   $exe: $count imports, all on Windows 7 SP1"
  else
    echo "FAIL $exe: ${#bad[@]} of $count imports or fields need a later Windows:"
    printf '       %s\n' "${bad[@]}"
    status=1
  fi
done
exit $status
