/*
 * Checks the Matrix container over every element type the tests list: row-major storage reached by
 * linear index and by a row table, resizing, deep copies, and the binary record of two four-byte
 * counts followed by the elements, read and written through streams and files. Typed tests build
 * matrices with Numbered and compare them element by element with Same, so bool and the complex
 * type share one test body. Record tests pin exact bytes with hex strings and check that each
 * refused record leaves the matrix empty and, through Load, prints one stderr line. Allocation
 * failure is checked in a child process, since it ends the process.
 */
#include "numerics/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "numerics/VectorQo.h"

namespace {

// A distinct, non-zero test value for element i of each element type.
template <class T>
T Value(int i) {
  // Values run from 1 to 7 and repeat, so they never equal a default-constructed number: index 0
  // gives 1, index 6 gives 7, index 7 gives 1 again.
  return static_cast<T>(i % 7 + 1);
}
template <>
bool Value<bool>(int i) {
  // True except at multiples of three, so index 1 and index 5 give true.
  return i % 3 != 0;
}
template <>
vexl_Complex Value<vexl_Complex>(int i) {
  // The half and quarter offsets keep both parts away from zero for every non-negative index.
  return vexl_Complex(i + 0.5, -i - 0.25);
}

template <class T>
bool Same(const T& a, const T& b) {
  return a == b;
}
template <>
bool Same<vexl_Complex>(const vexl_Complex& a, const vexl_Complex& b) {
  // Compares the real and imaginary parts exactly, one after the other.
  return a.re == b.re && a.im == b.im;
}

template <class T>
Matrix<T> Numbered(int rows, int cols) {
  Matrix<T> m(rows, cols);
  // Linear index i is row i / cols, column i % cols, as the row-table test below confirms.
  for (int i = 0; i < rows * cols; ++i) m[i] = Value<T>(i);
  return m;
}

template <class T>
void ExpectEqualMatrices(const Matrix<T>& a, const Matrix<T>& b) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (int i = 0; i < a.rows * a.cols; ++i) EXPECT_TRUE(Same(a[i], b[i])) << "element " << i;
}

// HexBytes turns the hex text into bytes; wrapping them in a std::string lets them feed an
// istringstream or be compared with ostringstream output.
std::string Record(const std::string& hex) {
  std::vector<uint8_t> bytes = HexBytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

template <class T>
class MatrixContainerTest : public ::testing::Test {};
using ElementTypes =
    ::testing::Types<bool, unsigned char, short, int, float, double, vexl_Complex>;
TYPED_TEST_SUITE(MatrixContainerTest, ElementTypes);

TYPED_TEST(MatrixContainerTest, FreshBlocksAreZeroAndRowTableMatchesLinearIndex) {
  Matrix<TypeParam> m(3, 4);
  ASSERT_NE(m.data, nullptr);
  // A new block starts with every element equal to the default value: zero for numbers, false for
  // bool.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Same(m[i], TypeParam()));
  m(2, 1) = Value<TypeParam>(5);
  EXPECT_TRUE(Same(m[2 * 4 + 1], Value<TypeParam>(5)));
  // Row pointer 2 starts at linear index 2 * 4 = 8, so its column 1 is the same element as m[9].
  EXPECT_EQ(&m.rowTable[2][1], &m[9]);
}

TYPED_TEST(MatrixContainerTest, SetSizeKeepsContentsOnlyForTheSameExtents) {
  Matrix<TypeParam> m = Numbered<TypeParam>(2, 3);
  TypeParam* block = m.data;
  // With the same extents, the block pointer and the numbered values both stay.
  m.SetSize(2, 3);
  EXPECT_EQ(m.data, block);
  ExpectEqualMatrices(m, Numbered<TypeParam>(2, 3));
  m.SetSize(3, 2);  // same count, other extents: contents discarded (zero)
  ASSERT_EQ(m.rows, 3);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Same(m[i], TypeParam()));
  // A zero extent frees the block and the row table but keeps the extents as given, whereas the
  // constructor resets both to 0.
  m.SetSize(3, 0);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.rowTable, nullptr);
  m.Fill(Value<TypeParam>(1));  // nothing to fill, no crash
}

TYPED_TEST(MatrixContainerTest, CopiesAreDeep) {
  Matrix<TypeParam> a = Numbered<TypeParam>(2, 3);
  Matrix<TypeParam> copy(a);
  Matrix<TypeParam> assigned(5, 5);
  assigned = a;
  EXPECT_NE(copy.data, a.data);
  EXPECT_NE(assigned.data, a.data);
  a.Fill(TypeParam());
  ExpectEqualMatrices(copy, Numbered<TypeParam>(2, 3));
  ExpectEqualMatrices(assigned, Numbered<TypeParam>(2, 3));
  // The cast selects copy assignment from a const reference; the values must survive the matrix
  // being both source and target.
  assigned = static_cast<const Matrix<TypeParam>&>(assigned);  // self-assignment
  ExpectEqualMatrices(assigned, Numbered<TypeParam>(2, 3));
  Matrix<TypeParam> empty;
  // Assigning an empty matrix releases the copied block and leaves zero rows.
  assigned = empty;
  EXPECT_EQ(assigned.rows, 0);
  EXPECT_EQ(assigned.data, nullptr);
}

TYPED_TEST(MatrixContainerTest, RecordRoundTripsThroughStreamAndFile) {
  Matrix<TypeParam> m = Numbered<TypeParam>(3, 5);
  std::ostringstream out;
  m.WriteBinary(out);
  // Two four-byte counts, then 15 elements at their own size; for double that is 8 + 15 * 8 = 128
  // bytes.
  ASSERT_EQ(out.str().size(), 8 + 15 * sizeof(TypeParam));
  std::istringstream in(out.str());
  Matrix<TypeParam> back;
  ASSERT_TRUE(back.ReadBinary(in));
  ExpectEqualMatrices(back, m);

  TempFolder folder;
  std::string path = folder.file("m.mat");
  ASSERT_EQ(m.Save(path.c_str()), 0);
  const std::string bytes = out.str();
  // Save must write exactly the bytes that WriteBinary streams.
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Matrix<TypeParam> loaded;
  ASSERT_EQ(loaded.Load(path.c_str()), 0);
  ExpectEqualMatrices(loaded, m);
}

TEST(MatrixRecordTest, ShortMatrixWritesTheDocumentedBytesInEveryForm) {
  Matrix<short> m(2, 3);
  for (int i = 0; i < 6; ++i) m[i] = static_cast<short>(i + 1);
  // Rows 2 and columns 3 as four-byte counts with the low byte first, then the six shorts 1 to 6
  // at two bytes each.
  const std::string expected = "02000000 03000000 0100 0200 0300 0400 0500 0600";
  std::ostringstream out;
  m.WriteBinary(out);
  EXPECT_EQ(out.str(), Record(expected));
  TempFolder folder;
  ASSERT_EQ(m.Save(folder.file("a").c_str()), 0);
  // Save reports 0 on success and SaveStream reports true; both must produce the same file.
  ASSERT_TRUE(m.SaveStream(folder.file("b").c_str()));
  EXPECT_EQ(ReadFileBytes(folder.file("a")), HexBytes(expected));
  EXPECT_EQ(ReadFileBytes(folder.file("b")), HexBytes(expected));
}

TEST(MatrixRecordTest, LongMatrixHasFourByteElements) {
  // The program's long is int32_t, which shares Matrix<int>.
  Matrix<int32_t> m(1, 2);
  m[0] = -2;
  m[1] = 0x01020304;
  std::ostringstream out;
  m.WriteBinary(out);
  // -2 is written in two's complement, and 0x01020304 is written low byte first.
  EXPECT_EQ(out.str(), Record("01000000 02000000 feffffff 04030201"));
}

TEST(MatrixRecordTest, RecordWithoutElementsReadsAsEmpty) {
  // counts 0 and 7, followed by bytes that belong to the next record
  std::istringstream in(Record("00000000 07000000 abcd"));
  Matrix<double> m(2, 2);
  // A zero row count reads as an empty matrix: only the two counts are consumed (tellg 8), the
  // later bytes stay for the next record, and both extents become 0.
  ASSERT_TRUE(m.ReadBinary(in));
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(in.tellg(), 8);

  TempFolder folder;
  WriteFileBytes(folder.file("e"), HexBytes("00000000 07000000"));
  // Load of the same counts keeps the column count 7 while holding no elements.
  ASSERT_EQ(m.Load(folder.file("e").c_str()), 0);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 7);
  EXPECT_EQ(m.data, nullptr);
}

TEST(MatrixRecordTest, RejectsShortAndForeignRecords) {
  struct Case {
    const char* name;
    const char* hex;
  };
  const Case cases[] = {
      {"no counts", "0200"},
      {"elements missing", "02000000 02000000 01000000 02000000 03000000"},
      {"count beyond the bytes", "ffffff7f ffffff7f 00000000"},
      {"count beyond int range", "00000100 00000100"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    std::istringstream in(Record(c.hex));
    // Starting at 3 by 3 shows that a failed read discards the old contents.
    Matrix<int> m(3, 3);
    EXPECT_FALSE(m.ReadBinary(in)) << c.name;
    EXPECT_EQ(m.rows, 0) << c.name;
    EXPECT_EQ(m.data, nullptr) << c.name;

    std::string path = folder.file("bad");
    WriteFileBytes(path, HexBytes(c.hex));
    Matrix<int> loaded(3, 3);
    testing::internal::CaptureStderr();
    // Load reports -1 and prints exactly one line naming the path.
    EXPECT_EQ(loaded.Load(path.c_str()), -1) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Matrix file " + path + " is truncated or not a matrix record\n")
        << c.name;
    EXPECT_EQ(loaded.rows, 0) << c.name;
    EXPECT_EQ(loaded.data, nullptr) << c.name;
  }
}

TEST(MatrixRecordTest, LoadRejectsNegativeCountsAndBoolBytesOtherThanZeroOrOne) {
  TempFolder folder;
  std::string path = folder.file("neg");
  // The row count here is -2, as the int32 test shows; Load refuses it and leaves both extents 0.
  WriteFileBytes(path, HexBytes("feffffff 05000000"));
  Matrix<int> m;
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.Load(path.c_str()), -1);
  // The message is captured only to keep it out of the test output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);

  // The third element byte is 2, which is neither 0 nor 1, so the whole read fails and no block
  // remains.
  std::istringstream in(Record("01000000 03000000 00 01 02"));
  Matrix<bool> b;
  EXPECT_FALSE(b.ReadBinary(in));
  EXPECT_EQ(b.data, nullptr);
}

TEST(MatrixRecordTest, FilesThatDoNotOpenAreReported) {
  TempFolder folder;
  std::string missing = folder.file("missing.mat");
  std::string unwritable = folder.file("no/such/folder/m.mat");
  Matrix<float> m(1, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.Load(missing.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open matrix file " + missing + "\n");
  EXPECT_EQ(m.data, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.Save(unwritable.c_str()), -1);
  EXPECT_FALSE(m.SaveStream(unwritable.c_str()));
  // Save and SaveStream each print the open failure with the system's reason, one line per call.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to open matrix file " + unwritable + " for writing: No such file or directory\n" +
                "Unable to open matrix file " + unwritable + " for writing: No such file or directory\n");
  // A write that fails (a full device) is named with its reason, and the file removed.
  const std::string full = folder.file("full.mat");
  // Writes to /dev/full fail with ENOSPC, so the open succeeds and Save fails while writing.
  std::filesystem::create_symlink("/dev/full", full);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.Save(full.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to write matrix file " + full + ": No space left on device\n");
  // symlink_status looks at the link itself rather than its target, so this confirms that Save
  // removed the link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(full)));
}

TEST(MatrixSizingTest, ConstructionWithAnExtentBelowOneIsEmpty) {
  // A row count of 0 or below empties both extents, even with 5 columns asked for.
  for (int rows : {0, -1}) {
    Matrix<double> m(rows, 5);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.data, nullptr);
  }
  Matrix<int> m;
  EXPECT_EQ(m.Allocate(-1, 3), -1);
  // 65536 * 65536 is 2^32, beyond the range of an int.
  EXPECT_EQ(m.Allocate(65536, 65536), -1);  // more elements than an int index reaches
}

TEST(MatrixSizingTest, IndexToRowCol) {
  Matrix<int> m(3, 3);
  int row = -1;
  int col = -1;
  // Index 7 in three columns is row 7 / 3 = 2, column 7 % 3 = 1.
  m.IndexToRowCol(7, &row, &col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 1);
}

TEST(ConvertMatrixTest, RoundsToNearestFloatAndWidensExactly) {
  Matrix<double> d(1, 3);
  d[0] = 0.1;
  d[1] = 1.0 + 1e-9;
  d[2] = -3.5;
  Matrix<float> f;
  ConvertMatrix(f, d);
  ASSERT_EQ(f.cols, 3);
  EXPECT_EQ(f[0], 0.1f);
  // 1 + 1e-9 lies much closer to 1.0f than to the next float, so rounding to nearest gives exactly
  // 1.0f.
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], -3.5f);
  Matrix<double> back;
  ConvertMatrix(back, f);
  // Widening is exact: the result equals the float's value, not the original 0.1.
  EXPECT_EQ(back[0], static_cast<double>(0.1f));
}

TEST(MatrixAllocationTest, FailureEndsTheProcessWithItsMessageAndStatus) {
  std::vector<std::string> modes = {"construct", "setsize"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // These cap the address space, which the sanitizers' own mappings forbid.
  modes.push_back("copy");
  modes.push_back("assign");
#endif
  for (const std::string& mode : modes) {
    // Each mode runs in a separate helper process, because a failed allocation ends the process
    // with status 1 and one stderr line.
    ProcessResult r = RunProcess({MATRIX_ALLOC_HELPER, mode});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err, "Memory allocation Error !\n") << mode;
    EXPECT_EQ(r.out, "") << mode;
  }
}
