@echo off
rem Installs and starts the zolproxy reference driver, zoldrv.sys from this
rem folder, as the demand-start kernel service zoldrv. Run it from a command
rem prompt opened as Administrator. See README.txt, "The reference driver".
setlocal
set "target=%SystemRoot%\System32\drivers\zoldrv.sys"
sc query zoldrv >nul 2>&1
if not errorlevel 1 (
  echo install-driver: the service zoldrv exists already; run uninstall-driver.cmd first 1>&2
  exit /b 1
)
copy /y "%~dp0zoldrv.sys" "%target%" >nul
if errorlevel 1 (
  echo install-driver: cannot copy zoldrv.sys to %target% ^(not Administrator?^) 1>&2
  exit /b 1
)
sc create zoldrv type= kernel start= demand binPath= "%target%" DisplayName= "zolproxy reference driver" >nul
if errorlevel 1 (
  echo install-driver: sc create zoldrv failed 1>&2
  del "%target%" >nul 2>&1
  exit /b 1
)
sc start zoldrv
if errorlevel 1 (
  echo install-driver: sc start zoldrv failed ^(error 577: the driver is not signed, see README.txt^) 1>&2
  exit /b 1
)
echo install-driver: zoldrv is running; \\.\KORZOL\IDriver answers
exit /b 0
