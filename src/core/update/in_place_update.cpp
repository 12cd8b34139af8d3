#include "core/update/in_place_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/platform/platform_utils.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "core/update/process_control.hpp"
#include "core/update/server_client.hpp"
#include "core/update/update_internal.hpp"
#include "util/files.hpp"

namespace kvaro::update {

namespace fs = std::filesystem;

namespace {

using internal::server_log;
Logger* platform_log() { return get_logger("Kvaro.Platform"); }

bool permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// A rename, or across file systems a copy with times and permission bits and
// then the removal of the source.
void move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("mover arquivo", from, to, ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0) {
    ::chmod(to.c_str(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
  fs::remove(from);
}

std::string join_lines(const std::vector<std::string>& lines, const char* end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

}  // namespace

std::string update_batch_content(const std::string& c, const std::string& n, const std::string& b,
                                 const std::string& l) {
  return join_lines({"@echo off",
                     "setlocal EnableExtensions",
                     "title Kvaro Updater",
                     "set \"CURRENT_EXE=" + c + "\"",
                     "set \"NEW_EXE=" + n + "\"",
                     "set \"BACKUP_EXE=" + b + "\"",
                     "set \"LOG_FILE=" + l + "\"",
                     "",
                     "> \"%LOG_FILE%\" echo [%DATE% %TIME%] Kvaro updater iniciado.",
                     ">> \"%LOG_FILE%\" echo Atual: \"%CURRENT_EXE%\"",
                     ">> \"%LOG_FILE%\" echo Novo: \"%NEW_EXE%\"",
                     ">> \"%LOG_FILE%\" echo Backup: \"%BACKUP_EXE%\"",
                     "",
                     "timeout /t 1 /nobreak >nul",
                     "",
                     "if not exist \"%NEW_EXE%\" (",
                     "    >> \"%LOG_FILE%\" echo ERRO: arquivo novo nao encontrado.",
                     "    if exist \"%CURRENT_EXE%\" start \"\" \"%CURRENT_EXE%\"",
                     "    del /f /q \"%~f0\"",
                     "    exit /b 1",
                     ")",
                     "",
                     "if exist \"%BACKUP_EXE%\" (",
                     "    del /f /q \"%BACKUP_EXE%\" >> \"%LOG_FILE%\" 2>&1",
                     ")",
                     "",
                     "for /l %%i in (1,1,45) do (",
                     "    set \"INSTALLED=\"",
                     "    >> \"%LOG_FILE%\" echo Tentativa %%i de instalar update.",
                     "",
                     "    if exist \"%CURRENT_EXE%\" (",
                     "        move /y \"%CURRENT_EXE%\" \"%BACKUP_EXE%\" >> \"%LOG_FILE%\" 2>&1",
                     "    )",
                     "",
                     "    if not exist \"%CURRENT_EXE%\" (",
                     "        move /y \"%NEW_EXE%\" \"%CURRENT_EXE%\" >> \"%LOG_FILE%\" 2>&1",
                     "        if exist \"%CURRENT_EXE%\" set \"INSTALLED=1\"",
                     "    )",
                     "",
                     "    if defined INSTALLED goto launch",
                     "    timeout /t 1 /nobreak >nul",
                     ")",
                     "",
                     ">> \"%LOG_FILE%\" echo ERRO: nao foi possivel instalar update apos varias tentativas.",
                     "if not exist \"%CURRENT_EXE%\" if exist \"%BACKUP_EXE%\" (",
                     "    move /y \"%BACKUP_EXE%\" \"%CURRENT_EXE%\" >> \"%LOG_FILE%\" 2>&1",
                     ")",
                     "",
                     "goto launch_or_exit",
                     "",
                     ":launch",
                     ">> \"%LOG_FILE%\" echo Update instalado. Reiniciando aplicativo.",
                     "",
                     ":launch_or_exit",
                     "if exist \"%CURRENT_EXE%\" (",
                     "    start \"\" \"%CURRENT_EXE%\"",
                     ") else (",
                     "    >> \"%LOG_FILE%\" echo ERRO: executavel final nao encontrado para reiniciar.",
                     ")",
                     "",
                     "del /f /q \"%~f0\""},
                    "\r\n");
}

std::string update_shell_content(const std::string& c, const std::string& n, const std::string& b) {
  return join_lines(
      {"#!/bin/bash", "echo \"Aguardando encerramento do Kvaro...\"", "sleep 3", "", "if [ -f \"" + b + "\" ]; then",
       "    rm -f \"" + b + "\"", "fi", "", "mv \"" + c + "\" \"" + b + "\"", "mv \"" + n + "\" \"" + c + "\"",
       "chmod +x \"" + c + "\"", "", "echo \"Iniciando nova versão...\"",
       "open \"" + c + "\" 2>/dev/null || \"" + c + "\" &", "", "rm -f \"$0\""},
      "\n");
}

std::pair<bool, std::string> _create_update_script_windows(const std::string& current_exe,
                                                           const std::string& new_exe_path,
                                                           const std::string& backup_path) {
  const fs::path temp = fs::temp_directory_path();
  const fs::path script = temp / ("kvaro_update_" + std::to_string(::getpid()) + ".bat");
  const fs::path log = temp / "kvaro_update.log";
  const std::string content = update_batch_content(current_exe, new_exe_path, backup_path, log.string());
  try {
    atomic_write_file_nosync(script, content);
    process_control().start_detached({"cmd", "/d", "/c", script.string()});
    platform_log()->info("Updater batch lançado: {} (log: {})", script.string(), log.string());
    process_control().pause(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    return {false, std::string("Falha no updater batch: ") + e.what()};
  }
  end_process(0);
}

std::pair<bool, std::string> _create_update_script_unix(const std::string& current_exe, const std::string& new_exe_path,
                                                        const std::string& backup_path) {
  for (const std::string* p : {&current_exe, &new_exe_path, &backup_path})
    if (p->find_first_of("\"$`\\\n\r") != std::string::npos)
      return {false, "Falha no updater script: caminho com caractere não permitido no script: " + *p};
  const std::string content = update_shell_content(current_exe, new_exe_path, backup_path);
  std::string pattern = (fs::temp_directory_path() / "kvaro-update-script-XXXXXX").string();
  try {
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "pasta do script");
    const fs::path script = fs::path(pattern) / "kvaro_update.sh";
    if (!create_new_file(script, content, 0700))
      throw std::system_error(EEXIST, std::generic_category(), script.string());
    process_control().start_detached({"/bin/bash", script.string()});
    platform_log()->info("Updater script lançado: {}", script.string());
    process_control().pause(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    return {false, std::string("Falha no updater script: ") + e.what()};
  }
  end_process(0);
}

std::pair<bool, std::string> create_update_script(const std::string& current_exe, const std::string& new_exe_path,
                                                  const std::string& backup_path) {
  if (IS_WINDOWS) return _create_update_script_windows(current_exe, new_exe_path, backup_path);
  return _create_update_script_unix(current_exe, new_exe_path, backup_path);
}

std::pair<bool, std::string> apply_update_at(const std::string& new_exe_path, const std::string& current_exe,
                                             bool frozen) {
  std::error_code ec;
  if (!fs::is_regular_file(new_exe_path, ec)) return {false, "Arquivo não encontrado: " + new_exe_path};
  if (!frozen) {
    server_log()->info("Modo dev: update baixado mas não será aplicado automaticamente. Arquivo: {}", new_exe_path);
    return {true, "Atualização baixada em:\n" + new_exe_path + "\n(Modo dev: aplicação automática desabilitada)"};
  }
  const fs::path current(current_exe);
  const fs::path backup = current.parent_path() / (current.filename().string() + ".old");
  if (IS_WINDOWS)
    return {false, "Use o instalador verificado baixado pelo aplicativo; substituicao portable desativada."};
  try {
    if (fs::exists(fs::symlink_status(backup))) fs::remove(backup);
    fs::rename(current, backup);
    server_log()->info("Backup: {} → {}", current.string(), backup.string());
    move_file(new_exe_path, current);
    server_log()->info("Novo executável instalado: {}", current.string());
    server_log()->info("Reiniciando aplicação…");
  } catch (const fs::filesystem_error& e) {
    if (permission_error(e.code())) return create_update_script(current.string(), new_exe_path, backup.string());
    std::error_code ignored;  // the restore is best effort; the failure below is what the user sees
    if (fs::exists(fs::symlink_status(backup, ignored)) && !fs::exists(fs::symlink_status(current, ignored)))
      fs::rename(backup, current, ignored);
    return {false, std::string("Erro ao aplicar atualização: ") + e.what()};
  } catch (const std::exception& e) {
    std::error_code ignored;  // as above
    if (fs::exists(fs::symlink_status(backup, ignored)) && !fs::exists(fs::symlink_status(current, ignored)))
      fs::rename(backup, current, ignored);
    return {false, std::string("Erro ao aplicar atualização: ") + e.what()};
  }
  process_control().open_with_default(current.string());
  process_control().pause(std::chrono::seconds(1));
  end_process(0);
}

}  // namespace kvaro::update
