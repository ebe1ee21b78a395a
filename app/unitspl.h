#pragma once
#include <QWidget>

class QLabel;
class QTimer;

// The splash window: fades in, runs the start decision, fades out.
class Tspl : public QWidget {
    Q_OBJECT
public:
    explicit Tspl(QWidget *parent = nullptr);
    ~Tspl() override;

    int alphaBlendValue() const { return m_alpha; }
    void setAlphaBlendValue(int value);
    QTimer *Timer() const { return m_timer; }
    // Fade out in steps of 5 every 10 ms (run by the start decision).
    void fadeOut();
    // Whether the steps change the window's opacity; elsewhere the splash shows
    // fully at once and the steps only keep the start's timing.
    bool fades() const { return m_fade; }

public slots:
    void TimerTimer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void step(int delta);
    QLabel *Image1 = nullptr;
    QTimer *m_timer = nullptr;
    int m_alpha = 0;
    bool m_fade = false;
};
