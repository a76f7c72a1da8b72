/*
 * Shows the catalogue as a filtered list with three stacked pages: a note for an empty catalogue,
 * the list view, and a note when nothing matches. refresh() lower-cases the display names, keeps
 * the catalogue indices whose names contain the query, and passes them to WebcamListModel. The
 * model maps rows to catalogue indices and answers the selected and hovered roles, and WebcamTile
 * paints each row from those roles. Clicks and pointer moves leave as catalogue indices through
 * the two callbacks. The list never changes its own tint: the caller passes the selection and
 * hover back into refresh().
 */
#include "ui/screens/WebcamList.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>

#include "ui/config/Theme.h"
#include "ui/widgets/FocusRing.h"

namespace vl {

namespace {

// The colour is taken by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

} // namespace

// --- model

void WebcamListModel::setMatches(QList<Webcam> webcams, QList<int> matches, int selectedIndex,
                                 std::optional<int> hoveredIndex) {
    // A shared data pointer settles equality cheaply; an element-by-element comparison happens
    // only when the sizes match and the data is not shared.
    const bool sameRows = matches == _matches && webcams.size() == _webcams.size() &&
                          (webcams.constData() == _webcams.constData() || webcams == _webcams);
    if (!sameRows) {
        // Selection and hover are stored inside the reset, so views see them when they read every
        // row again.
        beginResetModel();
        _webcams = std::move(webcams);
        _matches = std::move(matches);
        _selectedIndex = selectedIndex;
        _hoveredIndex = hoveredIndex;
        endResetModel();
        return;
    }
    if (selectedIndex == _selectedIndex && hoveredIndex == _hoveredIndex) {
        return;
    }
    // Only the rows whose tint changes need drawing again.
    QList<int> touched{_selectedIndex, selectedIndex};
    // Old and new hover join old and new selection. When selection moves from 3 to 7 with no
    // hover, only rows 3 and 7 repaint. Repeats in the list only signal the same row twice.
    if (_hoveredIndex) {
        touched << *_hoveredIndex;
    }
    if (hoveredIndex) {
        touched << *hoveredIndex;
    }
    // Stored before the signals, so data() already answers with the new values when the views
    // repaint.
    _selectedIndex = selectedIndex;
    _hoveredIndex = hoveredIndex;
    for (int catalogue : touched) {
        const int row = rowOf(catalogue);
        // A catalogue index that is filtered out maps to -1 and has no row to repaint.
        if (row >= 0) {
            emit dataChanged(index(row), index(row), {SelectedRole, HoveredRole});
        }
    }
}

int WebcamListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(_matches.size());
}

QVariant WebcamListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _matches.size()) {
        return {};
    }
    // Rows hold catalogue indices that look up _webcams, so every match must be a valid index into
    // the list passed alongside it.
    const int catalogue = _matches[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // The row shows the entry's own name, with no fallback to its address.
        return _webcams[catalogue].location;
    case CatalogueIndexRole:
        return catalogue;
    case SelectedRole:
        return catalogue == _selectedIndex;
    case HoveredRole:
        // False when nothing is hovered.
        return _hoveredIndex && catalogue == *_hoveredIndex;
    default:
        return {};
    }
}

std::optional<int> WebcamListModel::catalogueIndex(int row) const {
    // indexAt() on empty space yields row -1, which ends up here as none.
    if (row < 0 || row >= _matches.size()) {
        return std::nullopt;
    }
    return _matches[row];
}

int WebcamListModel::rowOf(int catalogueIndex) const {
    // Matches are in catalogue order, so a binary search finds the row.
    const auto it = std::lower_bound(_matches.begin(), _matches.end(), catalogueIndex);
    // With matches {2, 5, 9}, rowOf(5) is 1; rowOf(6) lands on 9, which differs, so the result is
    // -1.
    return it != _matches.end() && *it == catalogueIndex ? static_cast<int>(it - _matches.begin()) : -1;
}

// --- tile

void WebcamTile::paint(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const {
    // The view's palette: the accent in Highlight, the text in Text.
    const QPalette& colors = option.palette;
    // The Active group keeps the colours the same when the window loses focus.
    const QColor accent = colors.color(QPalette::Active, QPalette::Highlight);
    const bool selected = index.data(WebcamListModel::SelectedRole).toBool();
    const bool hovered = index.data(WebcamListModel::HoveredRole).toBool();
    painter->save();
    // Selection takes precedence over hover; a row never shows both tints.
    if (selected) {
        painter->fillRect(option.rect, withAlpha(accent, 0.15));
    } else if (hovered) {
        painter->fillRect(option.rect, withAlpha(accent, 0.08));
    }
    QFont font = option.font;
    font.setPixelSize(14);
    if (selected) {
        font.setWeight(QFont::DemiBold);
    }
    painter->setFont(font);
    painter->setPen(selected ? accent : colors.color(QPalette::Active, QPalette::Text));
    // The text keeps 16 px clear on each side and is elided on the right to fit.
    const QRect text = option.rect.adjusted(16, 0, -16, 0);
    const QString title =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
    // The view's current row is where its keyboard is.
    if ((option.state & QStyle::State_HasFocus) && option.widget && FocusRing::shown(option.widget)) {
        FocusRing::paint(*painter, option.widget, QRectF(option.rect), 4, colors.color(QPalette::Base));
    }
    // Restores the font and pen so the next row starts from the view's own state.
    painter->restore();
}

QSize WebcamTile::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Width 0 leaves the width to the view; together with uniform item sizes, every row is 40 px.
    return {0, rowHeight};
}

// --- list

WebcamList::WebcamList(TapCallback onTap, HoverCallback onHover, QWidget* parent)
    : QWidget(parent)
    , _onTap(std::move(onTap))
    , _onHover(std::move(onHover)) {
    // The pages are added in this order: empty note, view, no-match note.
    _pages = new QStackedLayout(this);
    _pages->setContentsMargins(0, 0, 0, 0);

    _empty = new QLabel(QStringLiteral("No webcams configured"), this);
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    Theme::use(_empty, {{QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
    _pages->addWidget(_empty);

    _model = new WebcamListModel(this);
    _view = new QListView(this);
    _view->setModel(_model);
    _view->setItemDelegate(new WebcamTile(_view));
    _view->setFrameShape(QFrame::NoFrame);
    Theme::use(_view, {{QPalette::Base, &ColorScheme::surface},
                       {QPalette::Text, &ColorScheme::onSurface},
                       {QPalette::Highlight, &ColorScheme::primary}});
    // Selection comes from SelectedRole, so the view's own selection is switched off.
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setUniformItemSizes(true);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tracking on both the view and its viewport makes MouseMove reach the filter without a button
    // held down.
    _view->setMouseTracking(true);
    _view->viewport()->setMouseTracking(true);
    _view->viewport()->installEventFilter(this);
    _view->viewport()->setCursor(Qt::PointingHandCursor);
    _pages->addWidget(_view);
    connect(_view, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A click below the last row gives an invalid index, which maps to none and is ignored.
        if (const std::optional<int> catalogue = _model->catalogueIndex(index.row()); catalogue && _onTap) {
            _onTap(*catalogue);
        }
    });

    _noMatch = new QLabel(this);
    _noMatch->setTextFormat(Qt::PlainText);
    _noMatch->setAlignment(Qt::AlignCenter);
    _noMatch->setWordWrap(true);
    Theme::use(_noMatch, {{QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
    _pages->addWidget(_noMatch);
}

QString WebcamList::queryOf(const QString& search) {
    // For example, "  Oslo " becomes "oslo".
    return search.trimmed().toLower();
}

void WebcamList::refresh(const QList<Webcam>& webcams, int selectedIndex, std::optional<int> hoveredIndex,
                         const QString& search) {
    if (webcams.isEmpty()) {
        _pages->setCurrentWidget(_empty);
        // Clears the model so rows and hover from an earlier catalogue do not remain behind the
        // note.
        _model->setMatches({}, {}, selectedIndex, hoveredIndex);
        return;
    }
    // The cache is keyed by the shared data pointer and size. Because _namesOf holds the data, its
    // pointer stays alive and cannot be taken by an unrelated list.
    if (webcams.constData() != _namesOf.constData() || webcams.size() != _namesOf.size()) {
        _namesOf = webcams;
        _names.clear();
        _names.reserve(webcams.size());
        for (const Webcam& webcam : webcams) {
            // Matching uses displayName(), while each row shows location.
            _names << webcam.displayName().toLower();
        }
    }
    const QString q = queryOf(search);
    QList<int> matches;
    if (q.isEmpty()) {
        matches.reserve(webcams.size());
    }
    // Indices rise with the loop, so matches stay in catalogue order, which rowOf's binary search
    // depends on.
    for (int i = 0; i < _names.size(); ++i) {
        // A plain substring test: characters a pattern language would treat specially mean
        // only themselves here.
        if (q.isEmpty() || _names[i].contains(q)) {
            matches << i;
        }
    }
    if (matches.isEmpty()) {
        // The note quotes the query in its matched form: a search for " Oslo" reads: No locations
        // match "oslo".
        const QString note = QStringLiteral("No locations match \"") + q + QStringLiteral("\"");
        if (_noMatch->text() != note) {
            _noMatch->setText(note);
        }
        _pages->setCurrentWidget(_noMatch);
        _model->setMatches({}, {}, selectedIndex, hoveredIndex);
        return;
    }
    // Passing the same catalogue again shares its data, so setMatches' pointer test usually avoids
    // a reset.
    _model->setMatches(webcams, std::move(matches), selectedIndex, hoveredIndex);
    _pages->setCurrentWidget(_view);
}

bool WebcamList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            // A pointer over empty space maps to none, which counts as leaving the hovered row.
            _hoverRow(_model->catalogueIndex(_view->indexAt(move->position().toPoint()).row()));
        } else if (event->type() == QEvent::Leave) {
            _hoverRow(std::nullopt);
        }
    }
    // The event is passed on, not consumed, so the viewport still handles it.
    return QWidget::eventFilter(watched, event);
}

void WebcamList::_hoverRow(std::optional<int> catalogueIndex) {
    if (catalogueIndex == _hovered) {
        return;
    }
    // The row left is told before the row entered, as the pointer crosses them.
    if (_hovered) {
        // Moving from row 3 to row 5 reports none first, then 5.
        _hovered.reset();
        if (_onHover) {
            _onHover(std::nullopt);
        }
    }
    // Leaving the list clears the hover and reports only none.
    if (catalogueIndex) {
        _hovered = catalogueIndex;
        if (_onHover) {
            _onHover(catalogueIndex);
        }
    }
}

} // namespace vl
