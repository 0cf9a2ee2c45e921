# Packs zelvora-launcher.msi with wixl from a launcher, the update service and the custom actions'
# DLL. A build's pack-msi.cmake sets WIXL, WXS, LAUNCHER_EXE, SERVICE_EXE, ACTIONS_DLL, VERSION,
# STAGING and OUTPUT and then includes this file.
foreach(name WIXL WXS LAUNCHER_EXE SERVICE_EXE ACTIONS_DLL VERSION STAGING OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "BuildMsi.cmake: ${name} is not set")
    endif()
endforeach()

# The first version that a later package of ours would have, in the three fields that Windows
# Installer compares.
string(REPLACE "." ";" version_fields ${VERSION})
list(GET version_fields 0 1 2 upgrade_below)
list(POP_BACK upgrade_below build)
math(EXPR build "${build} + 1")
list(APPEND upgrade_below ${build})
list(JOIN upgrade_below "." upgrade_below)

# wixl finds a file only by a path relative to its working folder.
file(MAKE_DIRECTORY ${STAGING})
file(COPY_FILE ${LAUNCHER_EXE} ${STAGING}/zelvora-launcher.exe)
file(COPY_FILE ${SERVICE_EXE} ${STAGING}/zelvora-update-service.exe)
file(COPY_FILE ${ACTIONS_DLL} ${STAGING}/site-settings-actions.dll)
execute_process(
    COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D UpgradeBelow=${upgrade_below}
        -D LauncherExe=zelvora-launcher.exe -D UpdateServiceExe=zelvora-update-service.exe
        -D SiteSettingsActions=site-settings-actions.dll -o ${OUTPUT} ${WXS}
    WORKING_DIRECTORY ${STAGING}
    COMMAND_ERROR_IS_FATAL ANY)
