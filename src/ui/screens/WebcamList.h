#pragma once

#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>

#include "core/models/Webcam.h"

class QLabel;
class QListView;
class QStackedLayout;

namespace vl {

// The catalogue entries that match the search, in catalogue order, each with its catalogue
// index. Rows are drawn only as they scroll into view.
class WebcamListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { CatalogueIndexRole = Qt::UserRole + 1, SelectedRole, HoveredRole };

    using QAbstractListModel::QAbstractListModel;

    // Resets the rows only when the matches differ; a new selection or hover repaints them.
    void setMatches(QList<Webcam> webcams, QList<int> matches, int selectedIndex,
                    std::optional<int> hoveredIndex);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The catalogue index of a row, or none.
    std::optional<int> catalogueIndex(int row) const;
    // The row of a catalogue index, or -1 when it does not match.
    int rowOf(int catalogueIndex) const;

private:
    QList<Webcam> _webcams;
    QList<int> _matches;
    int _selectedIndex = 0;
    std::optional<int> _hoveredIndex;
};

// One row of the location list: the entry's `location` on one line, tinted when selected or
// hovered.
class WebcamTile : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 40;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The location list: a note while the catalogue is empty, the matching rows, or a note that
// nothing matches the search.
class WebcamList : public QWidget {
    Q_OBJECT
public:
    using TapCallback = std::function<void(int catalogueIndex)>;
    using HoverCallback = std::function<void(std::optional<int> catalogueIndex)>;

    WebcamList(TapCallback onTap, HoverCallback onHover, QWidget* parent = nullptr);

    void refresh(const QList<Webcam>& webcams, int selectedIndex, std::optional<int> hoveredIndex,
                 const QString& search);

    // The query as matched: trimmed and lower-cased.
    static QString queryOf(const QString& search);

    QListView* view() const { return _view; }
    WebcamListModel* model() const { return _model; }
    QLabel* emptyLabel() const { return _empty; }
    QLabel* noMatchLabel() const { return _noMatch; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _hoverRow(std::optional<int> catalogueIndex);

    TapCallback _onTap;
    HoverCallback _onHover;
    QStackedLayout* _pages = nullptr;
    QLabel* _empty = nullptr;
    QListView* _view = nullptr;
    QLabel* _noMatch = nullptr;
    WebcamListModel* _model = nullptr;
    std::optional<int> _hovered;
    // Lower-cased display names, made once per catalogue rather than on every refresh.
    QList<Webcam> _namesOf;
    QStringList _names;
};

} // namespace vl
