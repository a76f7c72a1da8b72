#pragma once

#include <QString>
#include <QWidget>

namespace vl {

class Clock;

// The 3D view of the selected location in an embedded web page. Long-lived: the home screen
// hands new inputs to `rebuild`; unchanged inputs load nothing.
class Map3DView : public QWidget {
    Q_OBJECT
public:
    Map3DView(double lat, double lng, int range, QString apiKey, bool hidden, Clock& clock,
              QWidget* parent = nullptr);

    void rebuild(double lat, double lng, int range, QString apiKey, bool hidden);

    double lat() const { return _lat; }
    double lng() const { return _lng; }
    int range() const { return _range; }
    const QString& apiKey() const { return _apiKey; }
    bool isHiddenInput() const { return _hidden; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _lat = 0;
    double _lng = 0;
    int _range = 0;
    QString _apiKey;
    bool _hidden = false;
    Clock& _clock;
};

} // namespace vl
