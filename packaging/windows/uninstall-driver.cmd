@echo off
rem Stops and removes the zolproxy reference driver that install-driver.cmd
rem installed. Run it as Administrator, after every client has exited.
setlocal
set "target=%SystemRoot%\System32\drivers\zoldrv.sys"
sc query zoldrv >nul 2>&1
if errorlevel 1 (
  echo uninstall-driver: no service zoldrv
) else (
  sc stop zoldrv >nul 2>&1
  sc delete zoldrv >nul
  if errorlevel 1 (
    echo uninstall-driver: sc delete zoldrv failed 1>&2
    exit /b 1
  )
)
if exist "%target%" del "%target%"
echo uninstall-driver: zoldrv removed
exit /b 0
