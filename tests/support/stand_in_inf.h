// A stand-in for the loopback adapter's driver file (netloop.inf) that
// Windows carries and Wine does not.
#pragma once

#include <string>

namespace orv::testing {

inline constexpr char kLoopbackDescription[] = "Microsoft KM-TEST Loopback Adapter";
inline const std::string kNetClassLines = "Class=Net\r\nClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\r\n";
inline const std::string kSystemClassLines = "Class=System\r\nClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\n";

// Windows writes DriverDesc into the driver key itself; Wine writes only
// InfPath and InfSection, so the install section adds it.
inline std::string stand_in_inf(const std::string& model_id = "*MSLOOP",
                                const std::string& class_lines = kNetClassLines) {
  return "[Version]\r\n"
         "Signature=\"$Windows NT$\"\r\n" +
         class_lines +
         "Provider=%Msft%\r\n"
         "DriverVer=06/21/2006,10.0.0.1\r\n"
         "\r\n"
         "[Manufacturer]\r\n"
         "%Msft%=Msft,NTamd64\r\n"
         "\r\n"
         "[Msft.NTamd64]\r\n"
         "%loop.DeviceDesc%=loop.ndi," +
         model_id +
         "\r\n"
         "\r\n"
         "[loop.ndi]\r\n"
         "AddReg=loop.reg\r\n"
         "\r\n"
         "[loop.reg]\r\n"
         "HKR,,DriverDesc,,%loop.DeviceDesc%\r\n"
         "\r\n"
         "[Strings]\r\n"
         "Msft=\"Microsoft\"\r\n"
         "loop.DeviceDesc=\"" +
         kLoopbackDescription + "\"\r\n";
}

}  // namespace orv::testing
