#include "app/Forms.h"

#include "about/Unit2.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "settings/Unit3.h"
#include "settings/Unit5.h"
#include "settings/Unit6.h"
#include "settings/Unit7.h"
#include "settings/Unit8.h"
#include "settings/Unit9.h"

TForm1 *Form1 = nullptr;
Tspl *spl = nullptr;
Tstart *start = nullptr;
TForm2 *Form2 = nullptr;
TForm3 *Form3 = nullptr;
TForm9 *Form9 = nullptr;
TForm7 *Form7 = nullptr;
TForm8 *Form8 = nullptr;
TForm6 *Form6 = nullptr;
TForm5 *Form5 = nullptr;

void createForms()
{
    Form1 = new TForm1;
    spl = new Tspl;
    start = new Tstart;
    Form2 = new TForm2;
    Form3 = new TForm3;
    Form9 = new TForm9;
    Form7 = new TForm7;
    Form8 = new TForm8;
    Form6 = new TForm6;
    Form5 = new TForm5;
}

template <class T> static void destroy(T *&form)
{
    delete form;
    form = nullptr;
}

void destroyForms()
{
    destroy(Form5);
    destroy(Form6);
    destroy(Form8);
    destroy(Form7);
    destroy(Form9);
    destroy(Form3);
    destroy(Form2);
    destroy(start);
    destroy(spl);
    destroy(Form1);
}
