#pragma once

#include "server/window/GraphicsButton.h"
#include "server/window/ProgressModel.h"

#include <QGraphicsObject>
#include <QPointer>

#include <cstdint>

class GraphicsIcon;
class GraphicsLabel;
class GraphicsRenderProgressPopUp;
class QPropertyAnimation;
class QSequentialAnimationGroup;
class QTimer;

// A remaining time as a number and a unit: the first unit (seconds, minutes, hours) whose limit
// (60, 60, 24) holds the rounded-up magnitude, else ">1" "day".
struct RemainingTimeText
{
    QString number;
    QString unit;
    int unitIndex = 0;
};

// One large ring of the "Picture Development Timer" pop-up: the time still needed for one quality,
// its stars and a radio button that selects the quality.
class GraphicsRenderProgress : public GraphicsButton
{
    Q_OBJECT
    Q_PROPERTY(float indeterminateAnimationProgress READ indeterminateAnimationProgress WRITE
                   setIndeterminateAnimationProgress)

public:
    GraphicsRenderProgress(QGraphicsItem* parent, ProgressModel* model);

    void setModel(ProgressModel* model);
    ProgressModel* model() const { return _model; }
    void setLevel(int level);
    int level() const { return _level; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    GraphicsButtonToggle* radioButton() const { return _radio; }
    QPropertyAnimation* spinAnimation() const { return _spin; }
    float indeterminateAnimationProgress() const { return float(_indeterminateAnimationProgress); }
    void setIndeterminateAnimationProgress(float progress);

    void activate() override;
    int state() const override;

    static RemainingTimeText timeText(double seconds);

    void paintButton(QPainter* painter) override;

private slots:
    void _toggleSelectedState();
    void _isFinished();
    void _indeterminateStateChanged();
    void _radioButtonClicked();

private:
    void runSpin(bool run);

    bool _selected = false;
    int _level = -1;
    std::int64_t _finishTime = 0;
    // Not owned; the window may end a model before the items that show it.
    QPointer<ProgressModel> _model;
    double _indeterminateAnimationProgress = 0.0;
    QPropertyAnimation* _spin;
    GraphicsButtonToggle* _radio;
};

// The pop-up above the mini item: a bell, the title and one ring per quality, the rings acting as
// one radio group.
class GraphicsRenderProgressPopUp : public QGraphicsObject
{
    Q_OBJECT

public:
    GraphicsRenderProgressPopUp(QGraphicsItem* parent, ProgressModel* low, ProgressModel* mid, ProgressModel* high);

    GraphicsRenderProgress* progressItem(int quality) const;
    void setSelectedQuality(int quality);
    void setPopUpVisible(bool visible);
    bool isPopUpVisible() const { return isVisible(); }
    GraphicsLabel* titleLabel() const { return _title; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    void dismissPopup();

private slots:
    void _lowQualityClickedSlot();
    void _midQualityClickedSlot();
    void _highQualityClickedSlot();

private:
    void layout();

    GraphicsRenderProgress* _rings[3];
    GraphicsIcon* _bell;
    GraphicsLabel* _title;
    QSizeF _contentSize;
};

// The small round progress button of the bottom bar: the sync ring while the host sends the
// scene, then the selected quality's ring with the remaining time, pulsing; a spinner while no
// estimate is reliable; a check mark once the quality is reached. It opens the pop-up.
class GraphicsRenderProgressMini : public GraphicsButton
{
    Q_OBJECT
    Q_PROPERTY(float indeterminateAnimationProgress READ indeterminateAnimationProgress WRITE
                   setIndeterminateAnimationProgress)
    Q_PROPERTY(float pulseValue READ pulseValue WRITE setPulseValue)

public:
    GraphicsRenderProgressMini(QGraphicsItem* parent, ProgressModel* low, ProgressModel* mid, ProgressModel* high,
                               ProgressModel* sync);
    ~GraphicsRenderProgressMini() override;

    void setCompact(bool compact);
    bool isCompact() const { return _compact; }
    // Ignores anything but 0, 1 and 2.
    void setQuality(int quality);
    int quality() const { return _quality; }
    void setQualityModel(ProgressModel* model);
    ProgressModel* qualityModel() const { return _qualityModel; }
    GraphicsRenderProgressPopUp* popUp() const { return _popUp; }
    QSequentialAnimationGroup* pulseAnimation() const { return _pulse; }
    QPropertyAnimation* spinAnimation() const { return _spin; }
    QTimer* watchdog() const { return _watchdog; }

    float indeterminateAnimationProgress() const { return _indeterminateAnimationProgress; }
    void setIndeterminateAnimationProgress(float progress);
    float pulseValue() const { return _pulseValue; }
    void setPulseValue(float value);

    // The text for a remaining time in seconds, truncated toward zero first.
    static RemainingTimeText timeText(double seconds);

    void paintButton(QPainter* painter) override;

signals:
    void qualitySelected(QualityMode newQuality);

private slots:
    void _togglePopUp();
    void _lowQualityClicked();
    void _midQualityClicked();
    void _highQualityClicked();
    void _indeterminateChangedSlot();
    void _currentValueChangedSlot();
    void _watchdogFiredSlot();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    bool showsQualityRing() const;

    bool _compact = false;
    float _indeterminateAnimationProgress = 0.0f;
    QSequentialAnimationGroup* _pulse;
    QPropertyAnimation* _spin;
    GraphicsRenderProgressPopUp* _popUp;
    QPointer<ProgressModel> _qualityModel;
    QPointer<ProgressModel> _syncModel;
    int _quality = -1;
    float _pulseValue = 1.0f;
    QTimer* _watchdog;
};
