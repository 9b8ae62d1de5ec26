/*
 * Fills a table of the largest files or of the file types from a counted tree, and keeps the same
 * content as text. ShowTree walks the tree through a collector, then builds the table's rows and
 * text_ from the collected list, so sorting the table later leaves text_ as it was. The last cell
 * of a row carries its raw path or type, which RowKey reads and Activate acts on. Copy and Save
 * use text_ alone.
 */
#include "FileTablesWindow.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <limits>

#include "FileTables.h"
#include "FileWrite.h"
#include "ResultLine.h"

namespace foldwise {

namespace {

// Bytes that are not UTF-8 are replaced here, so the result suits display and the clipboard; keys
// go through Raw instead.
QString FromBytes(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A cell sorted by its number (Qt::UserRole) rather than its text, and
// text cells in the byte order of what they show.
class TCell : public QTableWidgetItem {
 public:
  TCell(const QString& text, qint64 key) : QTableWidgetItem(text) { setData(Qt::UserRole, key); }
  explicit TCell(const QString& text) : QTableWidgetItem(text) {}
  // The table sorts by this operator. Numbers are compared when both cells hold one, since as text
  // "9" would come after "10".
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(Qt::UserRole);
    const QVariant b = other.data(Qt::UserRole);
    if (a.isValid() && b.isValid()) return a.toLongLong() < b.toLongLong();
    return text().toUtf8() < other.text().toUtf8();
  }
};

// The role of a row's raw path or type, in its last cell.
constexpr int kKeyRole = Qt::UserRole + 1;

// Copies the bytes, so a cell's key outlives the string it was made from.
QByteArray Raw(std::string_view bytes) { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }

TCell* Number(int64_t value) {
  auto* cell = new TCell(QString::fromStdString(FormatCount(value, 0)), value);
  cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return cell;
}

// Tests before adding, because signed overflow is undefined. With a at 5 below the maximum and b =
// 10, a exceeds max - b and the maximum is returned. b must not be negative, or max - b itself
// would overflow.
int64_t SaturatedSum(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

}  // namespace

TFileTablesWindow::TFileTablesWindow(TKind kind, QWidget* parent) : QDialog(parent), kind_(kind) {
  const bool files = kind == TKind::LargestFiles;
  setObjectName(files ? QStringLiteral("LargestFiles1Window") : QStringLiteral("FileTypes1Window"));
  setWindowTitle(files ? QStringLiteral("Largest Files") : QStringLiteral("File Types"));
  setModal(false);
  Table = new QTableWidget(this);
  Table->setColumnCount(3);
  Table->setHorizontalHeaderLabels(files ? QStringList{QStringLiteral("Bytes"), QStringLiteral("Modified"),
                                                       QStringLiteral("Path")}
                                         : QStringList{QStringLiteral("Bytes"), QStringLiteral("Files"),
                                                       QStringLiteral("Type")});
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);
  Table->setWordWrap(false);
  auto* buttons = new QDialogButtonBox(this);
  CopyButton = buttons->addButton(QStringLiteral("&Copy to Clipboard"), QDialogButtonBox::ActionRole);
  SaveButton = buttons->addButton(QStringLiteral("&Save to File"), QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  connect(Table, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { Activate(index.row()); });
  connect(CopyButton, &QPushButton::clicked, this, &TFileTablesWindow::Copy);
  connect(SaveButton, &QPushButton::clicked, this, &TFileTablesWindow::Save);
  // Close hides the window, so its table and text are still there when it is shown again.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Table);
  layout->addWidget(buttons);
  resize(720, 480);
}

void TFileTablesWindow::ShowTree(const std::shared_ptr<TScanTree>& tree, const TCountRules& rules) {
  // With sorting on, setting a cell in the sorted column can move its row at once, and the row's
  // remaining cells would land in another one.
  Table->setSortingEnabled(false);
  Table->clearContents();
  Table->setRowCount(0);
  text_.clear();
  if (tree != nullptr) {
    if (kind_ == TKind::LargestFiles) {
      TLargestFiles largest(kLargestCount);
      ForEachCountedFile(*tree, rules, [&](const TCountedFile& f) { largest.Add(f); });
      const std::vector<TListedFile> files = largest.Sorted();
      Table->setRowCount(static_cast<int>(files.size()));
      for (int row = 0; row < static_cast<int>(files.size()); ++row) {
        const TListedFile& f = files[static_cast<size_t>(row)];
        Table->setItem(row, 0, Number(f.bytes));
        Table->setItem(row, 1, new TCell(QDateTime::fromSecsSinceEpoch(f.mtime).toString(
                                             QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                         f.mtime));
        auto* path = new TCell(FromBytes(Escaped(f.path, TEscapeForm::Line)));
        // Kept raw because the shown path is escaped and could not be turned into a file name
        // reliably.
        path->setData(kKeyRole, Raw(f.path));
        Table->setItem(row, 2, path);
        text_ += LargestFileLine(f);
        text_ += '\n';
      }
    } else {
      TTypeTally tally;
      ForEachCountedFile(*tree, rules, [&](const TCountedFile& f) { tally.Add(f); });
      const std::vector<TTypeRow> rows = tally.Rows();
      int64_t bytes = 0;
      int64_t files = 0;
      Table->setRowCount(static_cast<int>(rows.size()));
      for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const TTypeRow& r = rows[static_cast<size_t>(row)];
        Table->setItem(row, 0, Number(r.bytes));
        Table->setItem(row, 1, Number(r.files));
        // The cell shows a label, while the key keeps the type itself, which is empty for files
        // without one.
        auto* type = new TCell(FromBytes(Escaped(TypeLabel(r.type), TEscapeForm::Line)));
        type->setData(kKeyRole, Raw(r.type));
        Table->setItem(row, 2, type);
        bytes = SaturatedSum(bytes, r.bytes);
        files = SaturatedSum(files, r.files);
      }
      // The rows add up to the run's totals.
      for (const std::string& line : TypeTableLines(rows, bytes, files)) {
        text_ += line;
        text_ += '\n';
      }
    }
  }
  Table->resizeColumnsToContents();
  Table->horizontalHeader()->setStretchLastSection(true);
  // Switched on again only once every cell is in place; the sort below then puts the bytes column
  // in descending order.
  Table->setSortingEnabled(true);
  // Largest first, as the text lists them.
  Table->sortByColumn(0, Qt::DescendingOrder);
  // Without a tree, text_ is empty and there is nothing to copy or save.
  CopyButton->setEnabled(!text_.empty());
  SaveButton->setEnabled(!text_.empty());
}

// Looks the key up by the row's present position, so it stays right after the user sorts. A
// missing row gives an empty string, just as a row of files without a type does.
std::string TFileTablesWindow::RowKey(int row) const {
  const QTableWidgetItem* item = Table->item(row, 2);
  return item == nullptr ? std::string() : item->data(kKeyRole).toByteArray().toStdString();
}

bool TFileTablesWindow::ShowFile(const std::string& path) {
  // The file manager's URI carries the path's bytes percent-encoded, so
  // that a name that is no UTF-8 reaches it as it is on the disk (a QUrl
  // holds text, and would not keep such bytes).
  const QString uri = QStringLiteral("file://") + QString::fromLatin1(Raw(path).toPercentEncoding("/"));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // An error reply (no file manager owns the name) falls back at once.
    if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return true;
  }
  const size_t slash = path.rfind('/');
  // "/a/b.txt" gives "/a". For "/b.txt" the only slash is at 0 and the part before it would be
  // empty, so the root is named outright.
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(Raw(folder))));
}

void TFileTablesWindow::Activate(int row) {
  // Tests the item and not RowKey, because an empty key is valid for files without a type.
  if (row < 0 || Table->item(row, 2) == nullptr) return;
  if (kind_ == TKind::FileTypes) {
    emit TypeChosen(RowKey(row));
  } else if (!ShowFile(RowKey(row))) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("No file manager could show %1.")
                                                  .arg(Table->item(row, 2)->text()));
  }
}

void TFileTablesWindow::Copy() { QGuiApplication::clipboard()->setText(FromBytes(text_)); }

// Takes the name as a parameter and so works without the file dialog; a failed write is reported
// to the user here.
bool TFileTablesWindow::SaveTo(const QString& fileName) {
  try {
    WriteWholeFile(QFile::encodeName(fileName).toStdString(), text_);
    return true;
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    return false;
  }
}

void TFileTablesWindow::Save() {
  const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save to File"), QString(),
                                                    QStringLiteral("Text files (*.txt);;All files (*)"));
  // The name is empty when the user cancels. The result can be ignored, as SaveTo has already
  // shown any error.
  if (!name.isEmpty()) SaveTo(name);
}

}  // namespace foldwise
