// An installed program whose folder cannot be written (a read-only bind mount,
// which stops root as well; the offline runner's own mount namespace makes it):
// the update is refused before anything is touched and the program keeps running.
#include "../../support/read_only_mount.hpp"
#include "core/update/installer_handover.hpp"
#include "install_tree.hpp"

namespace kvaro::test {
namespace {

TEST(UpdateReadOnlyProgram, AFolderThatCannotBeWrittenRefusesTheUpdateAndChangesNothing) {
  InstallTree tree;
  const std::string old_program = read_file(tree.app / "kvaro");
  const ReadOnlyMount read_only(tree.app);
  ASSERT_EQ(read_only.error(), "");

  const std::string refusal = "Sem permissão de escrita na pasta do programa";
  EXPECT_EQ(tree.preflight(tree.request(tree.release)), std::make_pair(1, refusal));
  // The program's own road: the refusal reaches the user, no helper starts and the
  // process is not ended (ending it would throw here).
  ObservedExit control;
  update::testonly::set_process_control(&control);
  const auto [ok, message] = update::launch_installer_update((tree.app / "kvaro").string(), tree.setup.string(),
                                                             tree.release, update::LINUX_ROW);
  EXPECT_FALSE(ok);
  update::testonly::set_process_control(nullptr);
  EXPECT_EQ(message, "Nao foi possivel iniciar o instalador: " + refusal);
  EXPECT_TRUE(control.started.empty());
  EXPECT_EQ(read_file(tree.app / "kvaro"), old_program);
  EXPECT_FALSE(fs::exists(tree.app / "kvaro.old"));
  for (const auto& e : fs::directory_iterator(tree.app))
    EXPECT_NE(e.path().filename().string().rfind(".kvaro-update-", 0), 0u) << e.path();
}

}  // namespace
}  // namespace kvaro::test
