<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Search for device</source>
        <translation>Rechercher l&apos;appareil</translation>
    </message>
    <message>
        <source>Output window...</source>
        <translation>Fenêtre de sortie...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Update log</source>
        <translation>Journal de la mise à jour</translation>
    </message>
    <message>
        <source>The steps of the update, one a line</source>
        <translation>Les étapes de la mise à jour, une par ligne</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Progression de la mise à jour</translation>
    </message>
    <message>
        <source>Hold %1 and insert %2</source>
        <translation>Maintenez %1 et branchez votre %2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Argument inattendu « %1 ».</translation>
    </message>
</context>
<context>
    <name>quorvex-update</name>
    <message>
        <source>%1 controller: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 manette : %2 %3, %4 à jour, %5 en échec</translation>
    </message>
    <message>
        <source>%1 controllers: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 manettes : %2 %3, %4 à jour, %5 en échec</translation>
    </message>
    <message>
        <source>Waiting for %1 controllers in update mode (%2 so far): hold %3 while plugging one in.</source>
        <translation>En attente de manettes %1 en mode de mise à jour (%2 jusqu&apos;ici) : maintenez %3 en branchant une manette.</translation>
    </message>
    <message>
        <source>Add --force to replace the file.</source>
        <translation>Ajoutez --force pour remplacer le fichier.</translation>
    </message>
    <message>
        <source>This help, or with COMMAND that command&apos;s options.</source>
        <translation>Cette aide, ou avec COMMANDE les options de cette commande.</translation>
    </message>
    <message>
        <source>%1 needs a file name as %2</source>
        <translation>%1 attend un nom de fichier comme %2</translation>
    </message>
    <message>
        <source>--quiet and --verbose exclude each other</source>
        <translation>--quiet et --verbose s&apos;excluent mutuellement</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Option inconnue « %1 ».</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Options inconnues : %1.</translation>
    </message>
</context>
</TS>
