/*
 * Builds each message by joining fixed Korean text with the names, numbers and values passed in.
 * The faults of a single line do not say where they occurred; SiteSettings::parse wraps them with
 * faultyLine, which adds that. Inserted text is copied as it is, so callers must hand over UTF-8.
 */
#include "site/SiteTexts.h"

namespace site::texts {

std::string faultyLine(std::string_view file, int line, std::string_view fault)
{
    // Each view is copied into a std::string because a string and a string_view cannot be joined
    // with "+".
    return "설정 파일 " + std::string(file) + " 의 " + std::to_string(line) + "번째 줄이 잘못되었습니다.\n" +
           std::string(fault);
}

std::string unreadableFile(std::string_view reason)
{
    return "설정 파일을 읽을 수 없습니다.\n" + std::string(reason);
}

std::string missingInstallDir(std::string_view folder, std::string_view file)
{
    return "프로그램 폴더 " + std::string(folder) + " 이(가) 없습니다.\n설정 파일 " + std::string(file) +
           " 의 install_dir 을(를) 확인하세요.";
}

std::string lineTooLong(std::size_t maxBytes)
{
    return "줄이 " + std::to_string(maxBytes) + " 바이트보다 깁니다";
}

std::string unknownSection(std::string_view section)
{
    return "알 수 없는 섹션 " + std::string(section);
}

std::string notKeyAndValue()
{
    return "\"키=값\" 형식이 아닙니다";
}

std::string valueBeforeSection()
{
    return "[site] 섹션 앞에 값이 있습니다";
}

std::string unknownKey(std::string_view key)
{
    return "알 수 없는 키 \"" + std::string(key) + "\"";
}

std::string keyAgain(std::string_view key, int earlierLine)
{
    // Both forms of the particle are written, as in "이(가)", because the right one depends on the
    // last sound of the inserted name.
    return std::string(key) + " 이(가) " + std::to_string(earlierLine) + "번째 줄에도 있습니다";
}

std::string controlCharacter(std::string_view key)
{
    // Names the key but leaves out the value, so the control character does not reach the message.
    return std::string(key) + " 의 값에 제어 문자가 있습니다";
}

std::string unusableValue(std::string_view key, std::string_view value)
{
    return std::string(key) + " 의 값 \"" + std::string(value) + "\" 을(를) 쓸 수 없습니다";
}

std::string notZeroOrOne(std::string_view key, std::string_view value)
{
    return unusableValue(key, value) + ": 0 또는 1 이어야 합니다";
}

std::string notAnAbsoluteFolder(std::string_view key, std::string_view value)
{
    return unusableValue(key, value) + ": 드라이브나 네트워크 공유 아래 폴더의 절대 경로여야 합니다";
}

std::string notAPublicKey()
{
    return "update_public_key 의 값이 minisign 공개 키(RW로 시작하는 줄)가 아닙니다";
}

std::string publisherOnWindowsOnly()
{
    return "update_publisher 은(는) Windows 에서만 확인할 수 있습니다 (Authenticode)";
}

std::string noUpdateSigner()
{
    // The names are in upper case because they are the installer's properties, not the keys of
    // site.ini.
    return "업데이트를 확인할 서명이 정해지지 않았습니다: UPDATE_PUBLIC_KEY 나 UPDATE_PUBLISHER 를 주거나, 서명 없는 "
           "업데이트를 받으려면 ALLOW_UNSIGNED_UPDATES=1 을 주세요";
}

} // namespace site::texts
