#pragma once

#include <QGraphicsObject>
#include <QHash>
#include <QIcon>
#include <QVector>

class GraphicsButton;
class GraphicsButtonToggle;

// A drop-down of image buttons: the activation toggle shows the current choice; clicking it opens
// a column of entries underneath (on while closed, off while open). An entry may have an
// alternate that takes its place while Alt is held. A press elsewhere closes the column through
// the scene's pop-up dismissal. The entries' own clicked() signals carry the actions.
class GraphicsPopUpButton : public QGraphicsObject
{
    Q_OBJECT

public:
    GraphicsPopUpButton(QGraphicsItem* parent, const QIcon& icon);

    GraphicsButton* addButton(const QString& imagePath);
    void setAlternateButton(GraphicsButton* entry, QGraphicsObject* alternate);
    int count() const { return _entries.size(); }
    GraphicsButton* button(int index) const;
    QGraphicsObject* alternateButton(int index) const;
    int currentIndex() const { return _currentIndex; }
    void setCurrentIndex(int index);
    void clearCurrentIndex();
    GraphicsButtonToggle* activationButton() const { return _toggle; }
    bool isOpen() const;

    void setOpen(bool open, bool alternate);
    void showEntries(bool show, bool alternate);
    void setEntriesEnabled(bool enabled);
    void arrangeItems();
    void computeRect();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    void dismissPopup();

private slots:
    void _activationButtonClicked();
    void _alternateButtonClicked(int buttonIndex);
    void _buttonClicked(int buttonIndex);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    void select(int index);
    void registerWithScene(bool open);

    QRectF _rect;
    QIcon _icon;
    GraphicsButtonToggle* _toggle;
    int _currentIndex = -1;
    QVector<GraphicsButton*> _entries;
    QVector<QGraphicsObject*> _alternates;
    QHash<GraphicsButton*, int> _indexOfEntry;
};
