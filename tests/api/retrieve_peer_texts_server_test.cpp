// Texts of a hostile peer into the caller's buffers that come without a size: cut to
// RETRIEVE_TEXT_SIZE, nothing written past it; the forms that hand out new texts keep them
// whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "three_sub_shots_fixture.h"
#include "voridevedoz.h"

namespace {

using namespace three_subs;

// A caller's buffer of RETRIEVE_TEXT_SIZE bytes with a guard region after it.
struct Guarded {
  // The fill byte is not zero, so a text left unterminated runs on into visible filler instead of
  // ending by luck. The 256 spare bytes keep a moderate overrun inside the vector, where
  // expectCutOf can find it.
  std::vector<char> bytes = std::vector<char>(RETRIEVE_TEXT_SIZE + 256, '\x5A');
  char* text() { return bytes.data(); }
  // The text is the first RETRIEVE_TEXT_SIZE - 1 bytes of whole, terminated, and the guard
  // region untouched.
  void expectCutOf(const std::string& whole) const {
    // The string built from the buffer ends at the first zero byte. It can equal the cut text only
    // if the terminator stands right after the copied part, at index RETRIEVE_TEXT_SIZE - 1 for a
    // longer text.
    EXPECT_EQ(whole.substr(0, RETRIEVE_TEXT_SIZE - 1), std::string(bytes.data()));
    // The terminator takes the last permitted byte, so the check starts at index
    // RETRIEVE_TEXT_SIZE. The assertion leaves this helper at the first changed byte and names its
    // index.
    for (size_t i = RETRIEVE_TEXT_SIZE; i < bytes.size(); ++i)
      ASSERT_EQ('\x5A', bytes[i]) << "written at " << i;
  }
};

using PeerTexts = ThreeSubShots;

TEST_F(PeerTexts, long_texts_are_cut_at_the_documented_width) {
  handle_ = openRequest(1, 1, false, 0, nullptr, kHostileShot);
  ASSERT_GT(handle_, 0);
  const std::string longHost(kLongText, 'h');
  {
    // The serving host's name as a lookup would give it.
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
    // This name must be set before the shot information is asked for below, because
    // retrieveShotInfo is expected to hand it back through its last argument. The block ends the
    // Use before the C functions work on the same handle.
    d->locations.resetServerName(longHost.c_str());
    ASSERT_EQ(0, d->getShotInfo(true));
  }
  // Each text repeats a letter of its own, so a text delivered to the wrong buffer fails the
  // comparison even though all have the same length.
  const std::string management(kLongText, 'M'), imageType(kLongText, 'I'),
      channelManagement(kLongText, 'V');

  Guarded shotManagement, server;
  // This buffer is passed together with its size and therefore needs no guard region.
  char comment[16];
  ASSERT_EQ(0,
            retrieveShotInfo(handle_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             shotManagement.text(), comment, sizeof comment, server.text()));
  shotManagement.expectCutOf(management);
  server.expectCutOf(longHost);

  // Every information form that fills unsized buffers.
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    // New buffers for each form keep a text written by the previous one from satisfying the
    // checks.
    Guarded type, chManagement;
    int ch = 0;
    // Forms 0 and 1 name the channel by number. Form 2 looks it up by signal name and reports the
    // number it found through ch.
    int rc = form == 0
                 ? retrieveChInfo_ex(handle_, 1, nullptr, nullptr, nullptr, nullptr, type.text(),
                                     nullptr, nullptr, chManagement.text(), nullptr, 0)
             : form == 1
                 ? retrieveChInfo(handle_, 1, nullptr, nullptr, nullptr, nullptr, type.text(),
                                  nullptr, nullptr, chManagement.text(), nullptr, 0)
                 : retrieveChInfo2_ex(handle_, "", nullptr, nullptr, nullptr, nullptr, type.text(),
                                      nullptr, nullptr, chManagement.text(), nullptr, 0, &ch);
    if (form == 2) {
      // The channel has no signal name: found by the empty one.
      ASSERT_EQ(0, rc) << retrieveErrorMessage(rc);
      // ch started at 0, so a 1 here was written by the lookup.
      EXPECT_EQ(1, ch);
    } else {
      ASSERT_EQ(0, rc);
    }
    type.expectCutOf(imageType);
    chManagement.expectCutOf(channelManagement);
  }

  {
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
    // The parameter set is built by hand, which puts the long texts straight into getChInfo_old_
    // without a channel being read first.
    CParamSet set;
    set.AddParam("ImageType", imageType.c_str());
    set.AddParam("ManagementVersion", channelManagement.c_str());
    Guarded type, chManagement;
    d->getChInfo_old_(&set, nullptr, nullptr, nullptr, nullptr, type.text(), nullptr, nullptr,
                      chManagement.text(), nullptr, 0);
    type.expectCutOf(imageType);
    chManagement.expectCutOf(channelManagement);
  }

  // Both functions have the same signature, with a long for the length, which lets one list hold
  // them. The two forms after the loop take an int and an unsigned instead and are called
  // separately.
  for (auto frameInfo : {retrieveFrameInfo_ex, retrieveFrameInfo2_ex}) {
    Guarded type;
    long length = -1;
    unsigned w = 0, h = 0;
    // Zero and positive codes both count as success here, while retrieveFrameInfo below must
    // return exactly 0.
    EXPECT_LE(0, frameInfo(handle_, 1, 1, &length, type.text(), &w, &h));
    EXPECT_EQ(8, length);
    EXPECT_EQ(2u, w);
    type.expectCutOf(imageType);
  }
  Guarded type;
  int length32 = -1;
  unsigned w = 0, h = 0;
  EXPECT_EQ(0, retrieveFrameInfo(handle_, 1, 1, &length32, type.text(), &w, &h));
  type.expectCutOf(imageType);
  Guarded type2;
  unsigned length2 = 0;
  EXPECT_LE(0, retrieveFrameInfo2(handle_, 1, 1, &length2, type2.text(), &w, &h));
  EXPECT_EQ(8u, length2);
  type2.expectCutOf(imageType);
}

TEST_F(PeerTexts, forms_that_hand_out_new_texts_keep_them_whole) {
  handle_ = openRequest(1, 1, false, 0, nullptr, kHostileShot);
  ASSERT_GT(handle_, 0);
  char *management = nullptr, *comment = nullptr, *server = nullptr;
  int managementLen = 0, commentLen = 0, serverLen = 0;
  ASSERT_EQ(0, retrieveShotInfo_sa(handle_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &management, &managementLen, &comment, &commentLen,
                                   &server, &serverLen));
  // The assertion above ends the test on a failed call, so the pointers are compared as strings
  // only after a success.
  EXPECT_EQ(std::string(kLongText, 'M'), management);
  // The reported length counts the characters without a terminator.
  EXPECT_EQ(int(kLongText), managementLen);
  // The texts belong to the caller, and each one is released by its own call, including the two
  // that are not compared.
  cleanup_byte_array(management);
  cleanup_byte_array(comment);
  cleanup_byte_array(server);

  char *type = nullptr, *chManagement = nullptr, *chComment = nullptr;
  int typeLen = 0, chManagementLen = 0, chCommentLen = 0;
  ASSERT_EQ(
      0, retrieveChInfo_sa(handle_, 1, nullptr, nullptr, nullptr, nullptr, &type, &typeLen, nullptr,
                           nullptr, &chManagement, &chManagementLen, &chComment, &chCommentLen));
  // These are the same two texts that the sized-by-convention buffers receive cut; here the full
  // kLongText characters must arrive.
  EXPECT_EQ(std::string(kLongText, 'I'), type);
  EXPECT_EQ(int(kLongText), typeLen);
  EXPECT_EQ(std::string(kLongText, 'V'), chManagement);
  EXPECT_EQ(int(kLongText), chManagementLen);
  cleanup_byte_array(type);
  cleanup_byte_array(chManagement);
  cleanup_byte_array(chComment);
}

}  // namespace
